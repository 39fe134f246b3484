#pragma once
// The HTTP layer of the web service (directory-private): the listener that
// turns wire requests into Request records, and the URL text helpers it and
// the router share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/kvx41/web/http/message.h"
#include "pkg/shared/base/error.h"

namespace kvx::web {

struct HttpLimits {
  // A request, header and body, must arrive within this time of its first
  // byte (of the accept for a connection's first request).
  std::chrono::seconds read_timeout{30};
  // The answer must be written within this time of the moment its writing
  // starts; the handler itself may take as long as it needs.
  std::chrono::seconds write_timeout{30};
  // A keep-alive connection waiting for its next request is closed after this.
  std::chrono::seconds idle_timeout{120};
  size_t max_body_bytes = 1 << 20;  // larger bodies are answered 413
  // Larger header blocks are answered 431. Browsers send every cookie of the
  // host, whatever the port, so other local apps' cookies come along too.
  size_t max_header_bytes = 64 << 10;
  // At this many open connections a new one closes the connection that has
  // waited idle longest for its next request; when none waits, new
  // connections wait in the backlog.
  int max_connections = 1024;
  // A client address with this many connections open has any further one
  // closed at once, so one client cannot hold the others out.
  int max_per_client = 64;
  int backlog = 1024;
};

// The connections the HTTP layer holds: how many each client address has
// open, and which wait idle for their next request (the first request of a
// new connection included), longest-waiting first. Thread-safe.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(int per_client) : per_client_(per_client) {}

  // Counts a new connection of client in; false, counting nothing, when the
  // client already holds its limit.
  bool Admit(const std::string& client);
  // Counts a connection of client out.
  void Release(const std::string& client);

  // Enters a waiting connection; close ends it when it is chosen to make
  // room. Returns the ticket that Busy takes.
  uint64_t Idle(std::function<void()> close);
  // The connection of ticket no longer waits (a request began, or it
  // closed). Nothing when it was already chosen.
  void Busy(uint64_t ticket);
  bool AnyIdle() const;
  // Takes the connection that has waited longest and runs its close; false
  // when none waits.
  bool CloseOldestIdle();
  // Runs wake once, the next time a connection starts to wait.
  void WakeOnIdle(std::function<void()> wake);

 private:
  const int per_client_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, int> clients_;
  std::map<uint64_t, std::function<void()>> idle_;  // by ticket: oldest first
  uint64_t next_ticket_ = 1;
  std::function<void()> wake_;
};

// Answers one parsed request. Runs on a worker thread of its own unless the
// request is answered inline (see RequestFilter), so it may block for as long
// as it needs.
using RequestHandler = std::function<Response(const Request&)>;

// Tells whether the handler answers a request within microseconds and never
// waits (no lock held for long, no network, no derivation gate): such a
// request is answered on its connection's I/O thread, without the hand-off
// to a worker thread and back.
using RequestFilter = std::function<bool(const Request&)>;

// Listens on addr ("host:port", ":port", "[v6]:port") and serves HTTP/1.1
// (keep-alive, pipelined requests answered in order) with handle. Requests
// for which answers_inline is true are answered on the I/O thread; without
// answers_inline every request goes to a worker. Returns only when listening
// fails, with an error such as
// "listen tcp 127.0.0.1:9990: bind: address already in use".
Status ListenAndServe(const std::string& addr, const HttpLimits& limits, RequestHandler handle,
                      RequestFilter answers_inline = nullptr);

// The outcome of reading one request from bytes already received, parsed
// exactly as a connection parses them (same parser, same limits).
struct WireRead {
  enum class Kind {
    kRequest,   // a whole request: `request`, `consumed` bytes used
    kNeedMore,  // the bytes end inside a request
    kRefused,   // answered with `status` (400, 413, 431), then the connection ends
    kClosed,    // the connection ends without an answer
  };
  Kind kind = Kind::kNeedMore;
  int status = 0;
  Request request;
  size_t consumed = 0;
};

// Reads the first request of `bytes`. With at_eof the peer has closed after
// these bytes, so a request cut short ends the connection.
WireRead readRequestBytes(std::string_view bytes, bool at_eof, const HttpLimits& limits,
                          const std::string& peer);

// --- URL text helpers -------------------------------------------------------

// Percent-decodes a request path ("+" stays "+"). Fails on a "%" that is not
// followed by two hexadecimal digits.
Result<std::string> unescapePath(std::string_view raw);

// Decodes a query string in form encoding ("+" is a space, %XX a byte) into
// key/value pairs in order. Empty pieces, pieces with ";" in them and pieces
// with a malformed escape are skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw);

// Percent-encodes a path for a Location header: letters, digits, "-._~",
// "/" and "$&+,:;=@" stay as they are.
std::string escapePath(std::string_view path);

// Splits a request target into its raw path and raw query. Accepts the
// origin form ("/p?q") and the absolute form ("http://host/p?q"); anything
// else fails.
Result<std::pair<std::string, std::string>> splitTarget(std::string_view target);

// Fills method, target, path, query and the rest of a Request from the wire
// parts; fails on a target that cannot be decoded (answered 400).
Result<Request> buildRequest(std::string method, std::string target,
                             std::vector<std::pair<std::string, std::string>> headers,
                             std::string body, std::string peer);

}  // namespace kvx::web
