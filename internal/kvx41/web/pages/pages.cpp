/*
 * Builds HTML answers in two separate ways. The verification and registration pages are parsed
 * once into a shared template set and then filled per request, so loadTemplates must succeed
 * before RenderTemplate can give a page. The main page is read anew for each request and filled by
 * plain text substitution, and its answer may also hand the browser an owner session cookie.
 */
#include "internal/kvx41/web/pages/pages.h"

#include <array>
#include <utility>

#include "internal/kvx41/web/handlers.h"
#include "internal/kvx41/web/pages/frontend.h"
#include "pkg/shared/base/version.h"

namespace kvx::web {
namespace {

constexpr std::string_view kAllowedChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%?";
constexpr std::string_view kTimezones =
    "Phnom Penh, Ho Chi Minh, Kuala Lumpur, Singapore, Jakarta, Hong Kong, Taipei, Manila, "
    "Shanghai, Seoul, Tokyo, Perth, Sydney, Kolkata, Dhaka, Karachi, Dubai, Riyadh, Nairobi, "
    "Istanbul, Moscow, Helsinki, Athens, Berlin, Paris, London, Reykjavik, Accra, Sao Paulo, "
    "Buenos Aires, New York, Toronto, Chicago, Denver, Los Angeles, Honolulu";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a value containing from is not expanded again:
  // replacing x with xx in axb matches at 1 and continues at 3. from must not be empty, or the
  // loop would not end.
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

Status TemplateSet::Load(const Server& s) {
  // A failed load returns from the lambda normally, which uses up once_, and error_ keeps the
  // failure for later callers. call_once returns only when that run is over, so error_ can be read
  // without a lock.
  std::call_once(once_, [&] {
    struct Source {
      const char* file;
      std::string_view name;
      std::string text;
    };
    std::array<Source, 3> sources = {{
        {"verify.html", kTemplateVerify, {}},
        {"register-server.html", kTemplateServerRegister, {}},
        {"register-identity.html", kTemplateIdentityRegister, {}},
    }};
    // The files are all read before the first is parsed, so an unreadable file is reported ahead
    // of a template fault in an earlier one.
    for (Source& src : sources) {
      auto text = ReadFrontendFile(s, src.file);
      if (!text) {
        error_ = Error::Wrap(std::string("failed to load ") + src.file, text.error());
        return;
      }
      src.text = std::move(*text);
    }
    std::map<std::string, Template, std::less<>> parsed;
    for (const Source& src : sources) {
      auto t = Template::Parse(src.name, src.text);
      if (!t) {
        error_ = Error::Wrap(std::string("failed to parse ") + src.file, t.error());
        return;
      }
      parsed.emplace(std::string(src.name), std::move(*t));
    }
    // Reached only when all three parsed. The release store follows the move and pairs with the
    // acquire load in Render, so a thread that sees true also sees the full map.
    templates_ = std::move(parsed);
    loaded_.store(true, std::memory_order_release);
  });
  if (error_) return std::unexpected(*error_);
  return Ok();
}

Result<Response> TemplateSet::Render(std::string_view name, const TemplateValues& values) const {
  // Taken after a failed load too, since only success sets the flag.
  if (!loaded_.load(std::memory_order_acquire)) {
    return Fail("page templates are not loaded", ErrorKind::kInternal);
  }
  const auto it = templates_.find(name);
  if (it == templates_.end()) {
    return Fail("no page template named \"" + std::string(name) + "\"", ErrorKind::kNotFound);
  }
  Response r;
  r.status = 200;
  r.SetHeader("Content-Type", "text/html; charset=utf-8");
  // Filled pages carry tokens and codes: never cached.
  r.SetHeader("Cache-Control", "no-store");
  r.body = it->second.Execute(values);
  return r;
}

namespace {
TemplateSet& processTemplates() {
  // Shared by loadTemplates and RenderTemplate. The first Server given to Load settles for the
  // whole process whether templates come from disk.
  static TemplateSet set;
  return set;
}
}  // namespace

Status loadTemplates(const Server& s) { return processTemplates().Load(s); }

Result<Response> RenderTemplate(std::string_view name, const TemplateValues& values) {
  return processTemplates().Render(name, values);
}

Response handleIndex(Server& s, const Request& r) {
  auto page = ReadFrontendFile(s, "kvx.html");
  if (!page) return PlainError("Failed to load UI: " + page.error().message(), 500);

  // Plain substitution, in this order; the values hold no quote or
  // backslash, so they may stand inside the page's script text.
  std::string body = std::move(*page);
  // Each pass searches the whole body again, including values put in by the passes before it.
  replaceAll(body, "{{TOKEN}}", s.token);
  replaceAll(body, "{{VERSION}}", kVersion);
  replaceAll(body, "{{ALLOWED_CHARS}}", kAllowedChars);
  replaceAll(body, "{{TIMEZONES}}", kTimezones);

  Response resp;
  resp.status = 200;
  resp.SetHeader("Content-Type", "text/html; charset=utf-8");
  resp.SetHeader("Cache-Control", "no-store");  // the page carries the access token
  // An access URL (the token in the query) makes this browser the owner's:
  // its session cookie lets the authentication page approve. A browser that
  // already holds a live session keeps it.
  if (!r.Query("token").empty() &&
      !s.ownerSessions.Holds(OwnerSessions::FromCookieHeader(r.Header("Cookie")))) {
    // If no session can be opened, the page still goes out, only without a cookie. Wipe comes last
    // because CookieFor reads the identifier.
    if (auto id = s.ownerSessions.Open(); id) {
      resp.SetHeader("Set-Cookie", OwnerSessions::CookieFor(*id));
      Wipe(*id);
    }
  }
  resp.body = std::move(body);
  return resp;
}

}  // namespace kvx::web
