// Request records of the authentication flow and their decoding.

#include "internal/kvx41/web/auth/auth_requests.h"

#include "internal/kvx41/web/generation/generation_api.h"
#include "pkg/shared/base/json.h"

namespace kvx::web {
namespace {

// Parses the body, reads the named text fields, then wipes every text of the
// parsed tree.
Status decodeTexts(std::string_view body,
                   std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  auto parsed = json::Parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  const json::RecordReader reader(*parsed);
  Status st = reader.Check();
  for (const auto& [key, out] : fields) {
    if (!st) break;
    st = reader.GetString(key, *out);
  }
  wipeJsonTexts(*parsed);
  return st;
}

}  // namespace

Status decodeRequest(std::string_view body, APIAuthInitRequest& out) {
  return decodeTexts(body, {{"username", &out.username},
                            {"server_addr", &out.server_addr},
                            {"server_id", &out.server_id}});
}

Status decodeRequest(std::string_view body, APIAuthApproveRequest& out) {
  return decodeTexts(body, {{"code", &out.code},
                            {"proof", &out.proof},
                            {"username", &out.username},
                            {"fingerprint", &out.fingerprint}});
}

Status decodeRequest(std::string_view body, APIAuthCancelRequest& out) {
  return decodeTexts(body, {{"code", &out.code}});
}

Status decodeRequest(std::string_view body, APIAuthPepperRequest& out) {
  return decodeTexts(body, {{"proof", &out.proof.get()}});
}

Status decodeRequest(std::string_view body, VerifyRequest& out) {
  return decodeTexts(
      body, {{"master_secret", &out.master_secret.get()}, {"passphrase", &out.passphrase.get()}});
}

}  // namespace kvx::web
