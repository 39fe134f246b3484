#pragma once
// The request and response records every handler works with. Handlers are
// plain functions from a Request to a Response; only the HTTP layer's
// listener and client know the HTTP library.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/shared/base/json.h"

namespace kvx::web {

struct Request {
  std::string method;     // "GET", "POST", ...
  std::string target;     // the raw request target, e.g. "/api/x?token=ab"
  std::string path;       // percent-decoded path of the target
  std::string raw_query;  // the part after "?", undecoded
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  std::string peer;       // socket peer address: "127.0.0.1:5555" or "[::1]:5555"
  std::string host;       // the Host header, or the authority of an absolute-form target
  unsigned version = 11;  // HTTP version times ten: 10 or 11

  // First value of the query parameter, or "" when absent.
  std::string Query(std::string_view key) const;
  // First value of the header (name matched without regard to case), or "".
  std::string Header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Marks a failure answered with a success status (a record whose
  // "success" is false), so the route's audit rule does not count it as
  // served. Not sent.
  bool failed = false;
  // Runs (on the connection's I/O thread) once the whole answer has been
  // written to a client that was still connected when writing began; never
  // when the client had gone or the write failed. Not sent.
  std::function<void()> on_sent;

  // Replaces any earlier value of the header.
  void SetHeader(std::string_view name, std::string value);
  // The header's value or "" (case-insensitive name).
  std::string Header(std::string_view name) const;
};

// A JSON answer: Content-Type "application/json", the value and a newline.
// Records keep their field order; maps are written with sorted keys.
Response sendAPIResponse(const json::Value& v, int status);
Response sendAPIResponse(const json::Map& v, int status);
inline Response sendJSONResponse(const json::Value& v, int status) {
  return sendAPIResponse(v, status);
}
inline Response sendJSONResponse(const json::Map& v, int status) {
  return sendAPIResponse(v, status);
}
// {"error": message} as a JSON answer.
Response JSONError(std::string_view message, int status);
// A plain-text error: "text/plain; charset=utf-8", X-Content-Type-Options
// "nosniff", the message and a newline.
Response PlainError(std::string_view message, int status);
// The HTML error page with the message inserted unchanged.
Response renderErrorPage(std::string_view message, int status);

}  // namespace kvx::web
