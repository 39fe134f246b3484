// The callback that tells a relying server the outcome of an authentication.

#include "internal/kvx41/web/auth/auth_flow.h"
#include "internal/kvx41/web/http/client.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/json.h"

namespace kvx::web {

// Posts the outcome as JSON to the callback URL and reports success for HTTP 200 alone. A failed
// request and any other status, such as 204, both come back as errors, which makes the approve
// route fall back to the result slot.
Status sendCallback(std::string_view callback_url, std::string_view code, bool success,
                    std::string_view username, std::string_view pepper, std::string_view reason) {
  json::Value body = json::Value::object();
  body["code"] = std::string(code);
  body["success"] = success;
  body["username"] = std::string(username);
  if (!pepper.empty()) body["pepper"] = std::string(pepper);
  if (!reason.empty()) body["reason"] = std::string(reason);
  SecretString text(json::Marshal(body));
  // Must follow Marshal, which still reads the pepper; afterwards the copy in the JSON value is no
  // longer needed.
  if (!pepper.empty()) Wipe(body["pepper"].get_ref<std::string&>());

  auto status = postJSON(callback_url, text.get(), kCallbackLimit);
  if (!status) return std::unexpected(status.error());
  if (*status != 200) return Fail(Sprintf("callback returned status %d", *status));
  return Ok();
}

}  // namespace kvx::web
