/*
 * Looks up and replaces header and query values on the request and response records, and builds
 * the finished answers handlers return. Both JSON overloads encode their value and pass the text
 * through one helper, so API successes and JSON errors carry the same headers. The plain-text and
 * HTML errors fill a response of their own and set no Cache-Control.
 */
#include "internal/kvx41/web/http/message.h"

#include <strings.h>

namespace kvx::web {
namespace {

// The sizes are compared first because string views need not end in NUL; strncasecmp then stays
// within both.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

Response jsonAnswer(std::string body, int status) {
  Response r;
  r.status = status;
  r.SetHeader("Content-Type", "application/json");
  // API answers carry words, identities, proofs and codes: never cached.
  r.SetHeader("Cache-Control", "no-store");
  r.body = std::move(body);
  return r;
}

}  // namespace

// An absent key and a key with an empty value both give "", so callers cannot tell them apart
// here.
std::string Request::Query(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return {};
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return {};
}

void Response::SetHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (sameName(k, name)) {
      // Only the first match changes, and it keeps its position and the spelling it was first
      // stored with.
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return {};
}

Response sendAPIResponse(const json::Value& v, int status) {
  return jsonAnswer(json::Encode(v), status);
}
Response sendAPIResponse(const json::Map& v, int status) {
  return jsonAnswer(json::Encode(v), status);
}

Response JSONError(std::string_view message, int status) {
  json::Map m;
  m["error"] = std::string(message);
  return sendAPIResponse(m, status);
}

Response PlainError(std::string_view message, int status) {
  Response r;
  r.status = status;
  r.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // Stops browsers from guessing another type, such as HTML, from the message text.
  r.SetHeader("X-Content-Type-Options", "nosniff");
  r.body = std::string(message) + "\n";
  return r;
}

Response renderErrorPage(std::string_view message, int status) {
  Response r;
  r.status = status;
  r.SetHeader("Content-Type", "text/html; charset=utf-8");
  r.body =
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head><title>Authentication Error</title></head>\n"
      "<body style=\"background:#0d0f14;color:#f0f2f5;font-family:monospace;padding:40px\">\n"
      "\t<h2 style=\"color:#f87171\">❌ Authentication Error</h2>\n"
      "\t<p>" +
      std::string(message) +
      "</p>\n"
      "\t<p><a href=\"/\" style=\"color:#cfc205\">Return to KVX-41</a></p>\n"
      "</body>\n"
      "</html>\n";
  return r;
}

}  // namespace kvx::web
