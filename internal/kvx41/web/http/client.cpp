// One bounded HTTP POST. Name resolution runs on a thread of its own so that
// a resolver that hangs cannot hold the caller past the limit; everything
// else runs on a private event loop with a deadline timer that closes the
// socket.

#include "internal/kvx41/web/http/client.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>  // before Asio, whose coroutine support needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "pkg/shared/base/format.h"

namespace kvx::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

Result<tcp::resolver::results_type> resolveWithin(const HttpURL& u, Clock::time_point deadline) {
  using Outcome = std::pair<boost::system::error_code, tcp::resolver::results_type>;
  // The detached thread and this call share the promise, and the thread has its own copies of host
  // and port. When the deadline passes first, this call returns and a late answer still has a live
  // promise to land in. Capturing u or a local by reference would leave the thread with dangling
  // memory.
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> done = promise->get_future();
  try {
    std::thread([promise, host = u.host, port = u.port] {
      asio::io_context ioc;
      tcp::resolver resolver(ioc);
      boost::system::error_code ec;
      auto results = resolver.resolve(host, port, ec);
      promise->set_value({ec, std::move(results)});
    }).detach();
  } catch (const std::system_error& e) {
    // The thread constructor throws when the system cannot start another thread; that becomes an
    // ordinary error here.
    return Fail(std::string("resolve: ") + e.what(), ErrorKind::kUnavailable);
  }
  if (done.wait_until(deadline) != std::future_status::ready) {
    return Fail("timed out", ErrorKind::kUnavailable);
  }
  Outcome outcome = done.get();
  if (outcome.first) {
    return Fail("lookup " + u.host + ": " + outcome.first.message(), ErrorKind::kUnavailable);
  }
  return std::move(outcome.second);
}

// Whether text may stand in a request line or header value as it is: no
// control character (CR and LF above all, which would end the line and let
// the rest pass as headers of its own), and in the request target no space,
// which would end the target.
bool safeOnTheWire(std::string_view text, bool is_target) {
  return std::none_of(text.begin(), text.end(), [&](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, so UTF-8
    // text would be refused without this cast.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || (is_target && b == ' ');
  });
}

}  // namespace

Result<HttpURL> parseHttpURL(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return Fail("unsupported URL scheme", ErrorKind::kInvalidArgument);
  url.remove_prefix(kScheme.size());
  const size_t slash = url.find('/');
  HttpURL out;
  // Without a slash the position is npos, so substr takes the whole rest as the authority.
  out.host_header = std::string(url.substr(0, slash));
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));

  std::string_view authority = out.host_header;
  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail("invalid host", ErrorKind::kInvalidArgument);
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      // Only a port may follow the closing bracket, so "[::1]x" is refused.
      if (rest.front() != ':') return Fail("invalid host", ErrorKind::kInvalidArgument);
      port = rest.substr(1);
    }
  } else {
    const size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return Fail("missing host", ErrorKind::kInvalidArgument);
  // A colon with nothing after it, as in "host:", also ends here and takes port 80.
  if (port.empty()) {
    out.port = "80";
  } else {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses trailing text: for "8o" the parse stops after 8 without an error, but
    // not at the end of the port. Numbers too large for unsigned are reported through ec.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return Fail("invalid port \"" + std::string(port) + "\"", ErrorKind::kInvalidArgument);
    }
    out.port = std::string(port);
  }
  return out;
}

Result<int> postJSON(std::string_view url, std::string_view body, Clock::duration limit) {
  const std::string where = "Post \"" + std::string(url) + "\"";
  // Fixed once before any work, so time spent on the lookup is taken from what connecting, sending
  // and reading have left.
  const Clock::time_point deadline = Clock::now() + limit;
  auto parsed = parseHttpURL(url);
  if (!parsed) return FailWrap(where, parsed.error());
  // Must come before the lookup and the connection, so that a refused URL causes no network
  // traffic.
  if (!safeOnTheWire(parsed->target, true) || !safeOnTheWire(parsed->host_header, false)) {
    return Fail(where + ": control character or space in the request line or a header",
                ErrorKind::kInvalidArgument);
  }
  auto endpoints = resolveWithin(*parsed, deadline);
  if (!endpoints) return FailWrap(where, endpoints.error());

  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  asio::steady_timer timer(ioc);
  // The handlers below capture these locals by reference. That is sound because run() returns only
  // after the last handler has finished, while the locals still exist.
  bool timed_out = false;
  std::optional<std::string> failure;
  int status = 0;

  http::request<http::string_body> req{http::verb::post, parsed->target, 11};
  req.set(http::field::host, parsed->host_header);
  req.set(http::field::content_type, "application/json");
  req.set(http::field::connection, "close");
  req.body() = std::string(body);
  // Derives Content-Length from the body, so the body must be set before it.
  req.prepare_payload();
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;

  // Ends the exchange on an error. Only the first failure is kept, and the timer is cancelled
  // because a pending timer would keep run() going until the deadline.
  auto fail = [&](std::string_view step, const beast::error_code& ec) {
    if (!failure) failure = std::string(step) + ": " + ec.message();
    timer.cancel();
    beast::error_code ignored;
    stream.socket().close(ignored);
  };

  timer.expires_at(deadline);
  timer.async_wait([&](const beast::error_code& ec) {
    // Cancelling does not stop a timer handler that is already queued: it then runs with no error,
    // and status or failure tells it that the exchange is over.
    if (ec == asio::error::operation_aborted || status != 0 || failure) return;
    timed_out = true;
    beast::error_code ignored;
    // Closing the socket makes the operation in progress complete with an error, which ends the
    // chain of handlers and lets run() return.
    stream.socket().close(ignored);
  });
  // Each step starts the next from its own completion handler, so at most one socket operation is
  // pending at a time. A step that fails calls fail and starts nothing more.
  stream.async_connect(*endpoints, [&](const beast::error_code& ec, const tcp::endpoint&) {
    if (ec) return fail("dial tcp " + parsed->host_header, ec);
    http::async_write(stream, req, [&](const beast::error_code& wec, size_t) {
      if (wec) return fail("write", wec);
      http::async_read_header(stream, buffer, parser, [&](const beast::error_code& rec, size_t) {
        if (rec) return fail("read", rec);
        // Setting a status marks success for the timer handler. It needs the header alone, so the
        // connection is dropped without waiting for a body.
        status = static_cast<int>(parser.get().result_int());
        timer.cancel();
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
      });
    });
  });
  ioc.run();

  // Checked before failure: the close made by the timer also makes the pending step fail, and that
  // "dial", "write" or "read" error would hide the real cause.
  if (timed_out) {
    // Whole seconds, rounded down: a limit of 1500 ms is reported as 1s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return Fail(where + Sprintf(": timed out after %llds", static_cast<long long>(seconds)),
                ErrorKind::kUnavailable);
  }
  if (failure) return Fail(where + ": " + *failure, ErrorKind::kUnavailable);
  return status;
}

}  // namespace kvx::web
