#pragma once
// What the dispatcher applies to every request before its route's own rules,
// and to every answer after its handler (directory-private): the service
// answers only to its own names, refuses state changes that pages of other
// sites send, and marks its pages as not to be framed, cached or sniffed.

#include <optional>
#include <string>
#include <string_view>

#include "internal/kvx41/web/http/message.h"
#include "internal/kvx41/web/server.h"

namespace kvx::web {

// The refusal of a request whose Host does not name the service (s.hosts):
// 421 {"error":"Misdirected request"} on "/api/" paths, the plain-text
// "Misdirected request" elsewhere. An HTTP/1.1 request without a Host, or
// with more than one, is refused the same way with 400 "Invalid Host
// header"; an HTTP/1.0 request without a Host names the listen address.
// Nothing when the request may go on.
std::optional<Response> refuseMisdirected(const Server& s, const Request& r);

// The refusal of a state-changing request (any method but GET, HEAD and
// OPTIONS) that a page of another site sent: an Origin header that is not
// one of the service's own origins, or Sec-Fetch-Site "cross-site". 403
// {"error":"Cross-origin request refused"}. Requests without either header
// (relying servers, command-line clients) pass.
std::optional<Response> refuseCrossOrigin(const Server& s, const Request& r);

// Adds to an answer of any route but "/static/": Cache-Control "no-store"
// (answers carry tokens, codes, proof-derived values and words); and to
// every HTML answer a Content-Security-Policy that allows the page's own
// inline scripts and styles by hash and nothing from elsewhere, denies
// framing, plugins and base changes, and X-Frame-Options "DENY",
// Referrer-Policy "no-referrer", X-Content-Type-Options "nosniff".
void addSecurityHeaders(const Request& r, Response& res);

// The Content-Security-Policy of an HTML page: everything from the service
// itself, inline <script> and <style> contents and style attributes only by
// their SHA-256 hashes.
std::string contentSecurityPolicy(std::string_view html);

}  // namespace kvx::web
