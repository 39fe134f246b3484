#pragma once
// The server-side page templates (directory-private): the verification page
// and the two registration pages, loaded once per process and filled by the
// page handlers.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/kvx41/web/http/message.h"
#include "internal/kvx41/web/server.h"
#include "internal/kvx41/web/template/template.h"
#include "pkg/shared/base/error.h"

namespace kvx::web {

// Names of the loaded templates.
inline constexpr std::string_view kTemplateVerify = "verify";
// Loaded with the set but filled by no route: both registration pages fill
// "identity_register".
inline constexpr std::string_view kTemplateServerRegister = "server_register";
inline constexpr std::string_view kTemplateIdentityRegister = "identity_register";

// A set of the three page templates. Load runs once; every later call returns
// the first call's result, also while the first is still running (the others
// wait for it). Render may run on any number of threads once Load succeeded.
class TemplateSet {
 public:
  // Reads verify.html, register-server.html and register-identity.html (from
  // disk in development mode, else from the built-in tree) and parses them as
  // "verify", "server_register" and "identity_register". A read failure
  // gives "failed to load <file>: <cause>", a template fault "failed to
  // parse <file>: <cause>"; then no template is kept.
  Status Load(const Server& s);

  // The filled template as a 200 answer with Content-Type
  // "text/html; charset=utf-8". Fails when the set is not loaded or has no
  // template of that name.
  Result<Response> Render(std::string_view name, const TemplateValues& values) const;

 private:
  std::once_flag once_;
  std::optional<Error> error_;
  std::atomic<bool> loaded_{false};
  std::map<std::string, Template, std::less<>> templates_;
};

// The server's template set: loads it on the first call and returns the
// first call's result on every call. Thread-safe.
Status loadTemplates(const Server& s);

// Fills a template of the server's set (call loadTemplates first).
// Thread-safe.
Result<Response> RenderTemplate(const Server& s, std::string_view name,
                                const TemplateValues& values);

}  // namespace kvx::web
