// The HTTP/1.1 layer of the web service; with the client (client.cpp), the
// only file that knows the HTTP library. I/O runs on two event-loop threads
// per core; each connection stays on the loop that accepted it, and all its
// state lives there. Requests the caller marks as quick are answered on that
// loop at once; every other request's handler runs on a worker thread of its
// own (a pool that grows without bound and reuses idle threads), so a long
// poll or a slow derivation never holds up another request. A worker hands
// its answer back to the connection's loop, which writes the answers of a
// connection in request order.

#include "internal/kvx41/web/http/listener.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>  // before Asio, whose coroutine support needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "internal/kvx41/network/network.h"
#include "internal/kvx41/web/http/listener.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/secret.h"

namespace kvx::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// --- worker threads ---------------------------------------------------------

// Runs each job on a thread of its own: an idle thread when there is one,
// else a new one, so a job never waits for another to finish. Threads idle
// for a minute end. One idle thread at a time polls briefly (yielding the
// CPU) before it sleeps: under load the next job usually arrives within that
// time, which saves a sleep and a wake-up per request.
class WorkerPool {
 public:
  void Submit(std::function<void()> job) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(std::move(job));
      pending_.store(jobs_.size(), std::memory_order_release);
      if (jobs_.size() <= spinning_ + sleeping_) {
        // The spinning thread takes the first job; wake a sleeper for more.
        wake = jobs_.size() > spinning_;
        if (!wake) return;
      }
    }
    if (wake) {
      cv_.notify_one();  // outside the lock: the woken thread can take it at once
      return;
    }
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      // No thread could be started: the job waits for the next free worker.
      std::fputs("web: cannot start a request thread, request queued\n", stderr);
    }
  }

 private:
  static constexpr auto kSpin = std::chrono::microseconds(50);
  static constexpr auto kIdleExit = std::chrono::seconds(60);

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (jobs_.empty() && spinning_ == 0) {
        ++spinning_;
        lock.unlock();
        const auto until = Clock::now() + kSpin;
        while (pending_.load(std::memory_order_acquire) == 0 && Clock::now() < until) {
          std::this_thread::yield();  // let the event loop run meanwhile
        }
        lock.lock();
        --spinning_;
      }
      if (jobs_.empty()) {
        ++sleeping_;
        bool woke = cv_.wait_for(lock, kIdleExit, [this] { return !jobs_.empty(); });
        --sleeping_;
        if (!woke) return;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      pending_.store(jobs_.size(), std::memory_order_release);
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<size_t> pending_{0};  // jobs_.size(), readable without the lock
  size_t spinning_ = 0;
  size_t sleeping_ = 0;
};

// --- response helpers -------------------------------------------------------

std::string httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return Sprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                 kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[i]) return false;
  }
  return true;
}

// The Content-Type of an answer whose handler set none: HTML when the body
// opens like an HTML document, text when it holds no binary control bytes,
// else an octet stream.
std::string sniffContentType(std::string_view body) {
  std::string_view head = body.substr(0, 512);
  size_t start = head.find_first_not_of("\t\n\x0c\r ");
  std::string_view lead = start == std::string_view::npos ? std::string_view{} : head.substr(start);
  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  for (std::string_view sig : kHtml) {
    if (startsWithNoCase(lead, sig) && lead.size() > sig.size() &&
        (lead[sig.size()] == ' ' || lead[sig.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  for (char ch : head) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

bool isHttpParseError(const beast::error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_target).category();
}

// Bodies, header fields and the read buffer live in memory that is wiped
// when given back: requests and answers carry secrets, proofs and words, and
// a growing buffer would otherwise leave copies of them in freed memory.
using WipedBody = http::basic_string_body<char, std::char_traits<char>, WipingAllocator<char>>;
using RequestParser = http::request_parser<WipedBody, WipingAllocator<char>>;
using WipedBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;

void configureParser(RequestParser& p, const HttpLimits& limits) {
  p.body_limit(limits.max_body_bytes);
  p.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
}

// The answer status for a request that could not be read, or 0 when the
// failure leaves nobody to answer (peer closed, timed out or reset).
int refusalStatus(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      !isHttpParseError(ec)) {
    return 0;
  }
  return 400;
}

// The Request of a fully read message; the parser's body is moved out.
Result<Request> requestFromParser(RequestParser& p, const std::string& peer) {
  auto& msg = p.get();
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& f : msg)
    headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  // The parser's copy of the body is wiped when the parser goes.
  auto req =
      buildRequest(std::string(msg.method_string()), std::string(msg.target()), std::move(headers),
                   std::string(msg.body().data(), msg.body().size()), peer);
  if (req) req->version = msg.version();
  return req;
}

std::string peerText(const tcp::socket& sock) {
  beast::error_code ec;
  tcp::endpoint ep = sock.remote_endpoint(ec);
  if (ec) return {};
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  if (a.is_v6()) return Sprintf("[%s]:%u", a.to_string().c_str(), unsigned{ep.port()});
  return Sprintf("%s:%u", a.to_string().c_str(), unsigned{ep.port()});
}

// The client address a connection counts under: its peer's IP address
// (IPv4-mapped IPv6 as IPv4).
std::string clientAddress(const tcp::socket& sock) {
  return network::ExtractClientIP(peerText(sock));
}

// An answer on its way out: the status line and header block, then the body.
// Both are wiped once written (or the connection fails).
struct Outgoing {
  WipingString head;
  std::string body;
  ~Outgoing() { Wipe(body); }
};

// "HTTP/1.1 200 OK\r\n", with the standard reason text of the code.
WipingString statusLine(unsigned version, int status) {
  const auto code = static_cast<unsigned>(status);
  const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(code));
  WipingString line;
  line.reserve(256);
  line += "HTTP/";
  line += static_cast<char>('0' + version / 10);
  line += '.';
  line += static_cast<char>('0' + version % 10);
  line += ' ';
  line += static_cast<char>('0' + code / 100 % 10);
  line += static_cast<char>('0' + code / 10 % 10);
  line += static_cast<char>('0' + code % 10);
  line += ' ';
  line.append(reason.data(), reason.size());
  line += "\r\n";
  return line;
}

void appendField(WipingString& head, std::string_view name, std::string_view value) {
  head.append(name.data(), name.size());
  head += ": ";
  head.append(value.data(), value.size());
  head += "\r\n";
}

// --- connections ------------------------------------------------------------

class Listener;

constexpr unsigned kMaxLoops = 8;
// A connection's read buffer up to this size is kept (wiped) between
// requests; a larger one is given back.
constexpr size_t kKeptReadBuffer = 16 << 10;

struct Shared {
  explicit Shared(const HttpLimits& l) : limits(l), slots(l.max_per_client) {}
  HttpLimits limits;
  RequestHandler handle;
  RequestFilter answers_inline;
  WorkerPool pool;
  ConnectionSlots slots;
};

// The handler's answer; a handler that throws is answered 500.
Response answer(const Shared& shared, const Request& r) {
  try {
    return shared.handle(r);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web: handler for %s failed: %s\n", r.path.c_str(), e.what());
  } catch (...) {
  }
  return PlainError("Internal Server Error", 500);
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  // client is the address the connection was counted under (Admit).
  Session(tcp::socket&& sock, std::shared_ptr<Shared> shared, std::shared_ptr<Listener> listener,
          std::string client)
      : stream_(std::move(sock)),
        shared_(std::move(shared)),
        listener_(std::move(listener)),
        client_(std::move(client)) {
    peer_ = peerText(stream_.socket());
  }
  ~Session();

  void Run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
  }

 private:
  const HttpLimits& limits() const { return shared_->limits; }

  void ReadRequest() {
    parser_.emplace();
    configureParser(*parser_, limits());
    if (buffer_.size() > 0) {
      first_ = false;
      stream_.expires_after(limits().read_timeout);
      ReadHeader();
      return;
    }
    // Waiting for the first byte of a request: the first one must arrive
    // within the read limit of the accept, a later one within the idle
    // limit. Meanwhile the connection may be closed to make room for a new
    // one.
    stream_.expires_after(first_ ? limits().read_timeout : limits().idle_timeout);
    idle_ = true;
    idle_ticket_ = shared_->slots.Idle([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        asio::post(self->stream_.get_executor(), [self] {
          if (self->idle_) self->CloseNow();
        });
      }
    });
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->idle_ = false;
                              self->shared_->slots.Busy(self->idle_ticket_);
                              if (ec) return self->CloseNow();
                              self->buffer_.commit(n);
                              if (!self->first_) {
                                self->stream_.expires_after(self->limits().read_timeout);
                              }
                              self->first_ = false;
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  // Answers a read failure, or closes for a failure that leaves nobody to answer.
  void OnReadError(const beast::error_code& ec) {
    switch (refusalStatus(ec)) {
      case 431:
        return FailWith(431, "431 Request Header Fields Too Large");
      case 413:
        return FailWith(413, "413 Request Entity Too Large");
      case 400:
        return FailWith(400, "400 Bad Request");
      default:
        return CloseNow();
    }
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    const auto& msg = parser_->get();
    version_ = msg.version();
    keep_alive_ = msg.keep_alive();
    head_ = msg.method() == http::verb::head;
    if (parser_->is_done()) return Dispatch();
    auto expect = msg[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code wec, size_t) {
                          if (wec) return self->CloseNow();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->OnReadError(ec);
                       self->Dispatch();
                     });
  }

  void Dispatch() {
    stream_.expires_never();
    auto req = requestFromParser(*parser_, peer_);
    parser_.reset();
    if (!req) return FailWith(400, "400 Bad Request");

    // Everything of the request is read: an emptied read buffer is wiped
    // rather than kept with the request's bytes in it, and given back when a
    // large request made it grow.
    if (buffer_.size() == 0) {
      if (buffer_.capacity() > kKeptReadBuffer) {
        buffer_.shrink_to_fit();
      } else if (buffer_.capacity() > 0) {
        auto all = buffer_.prepare(buffer_.capacity());
        Wipe(all.data(), all.size());
      }
    }
    if (shared_->answers_inline && shared_->answers_inline(*req)) {
      Response res = answer(*shared_, *req);
      Wipe(req->body);
      return Write(std::move(res));
    }
    // The handler takes as long as it needs (a derivation may wait for its
    // turn at the gate); the time limit applies to writing its answer.
    shared_->pool.Submit([self = shared_from_this(), r = std::move(*req)]() mutable {
      Response res = answer(*self->shared_, r);
      Wipe(r.body);
      asio::post(self->stream_.get_executor(), [self, res = std::move(res)]() mutable {
        if (self->closed_) return Wipe(res.body);
        self->Write(std::move(res));
      });
    });
  }

  // An answer to a request that could not be read; the connection ends after
  // it. The body is the status line's text.
  void FailWith(int status, std::string_view text) {
    keep_alive_ = false;
    head_ = false;
    Response res;
    res.status = status;
    res.SetHeader("Content-Type", "text/plain; charset=utf-8");
    res.SetHeader("Connection", "close");
    res.body = std::string(text);
    Write(std::move(res));
  }

  // Whether the client has closed its end or reset the connection: a
  // client that has gone reads as the end of its input (it sends nothing
  // more while it waits for an answer).
  bool peerGone() {
    char c = 0;
    const ssize_t n = ::recv(stream_.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  void Write(Response res) {
    // An answer whose delivery matters is not written to a client that has
    // gone, so what it carries stays for the client's next request.
    if (res.on_sent && peerGone()) {
      Wipe(res.body);
      return CloseNow();
    }
    auto out = std::make_shared<Outgoing>();
    bool has_date = false, has_type = false;
    for (auto& [name, value] : res.headers) {
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding"))
        continue;
      if (beast::iequals(name, "Connection")) {
        if (beast::iequals(value, "close")) keep_alive_ = false;
        continue;
      }
      has_date = has_date || beast::iequals(name, "Date");
      has_type = has_type || beast::iequals(name, "Content-Type");
    }
    out->head = statusLine(version_, res.status);
    for (auto& [name, value] : res.headers) {
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
          beast::iequals(name, "Connection")) {
        continue;
      }
      appendField(out->head, name, value);
    }
    if (!has_date) appendField(out->head, "Date", httpDate());
    if (!has_type && !res.body.empty())
      appendField(out->head, "Content-Type", sniffContentType(res.body));
    if (version_ >= 11 && !keep_alive_) appendField(out->head, "Connection", "close");
    if (version_ < 11 && keep_alive_) appendField(out->head, "Connection", "keep-alive");
    appendField(out->head, "Content-Length", std::to_string(res.body.size()));
    out->head += "\r\n";
    out->body = std::move(res.body);
    std::array<asio::const_buffer, 2> bufs{asio::buffer(out->head), asio::buffer(out->body)};
    if (head_) bufs[1] = asio::const_buffer();
    // The answer must be written within the limit of the moment its writing
    // starts: it cuts off slow readers, not slow handlers.
    stream_.expires_after(limits().write_timeout);
    asio::async_write(stream_, bufs,
                      [self = shared_from_this(), out, on_sent = std::move(res.on_sent)](
                          beast::error_code ec, size_t) {
                        Wipe(out->body);
                        if (ec) return self->CloseNow();
                        if (on_sent) on_sent();
                        if (!self->keep_alive_) return self->Linger();
                        self->ReadRequest();
                      });
  }

  // Ends the connection after a final answer: stop sending, then read and
  // drop whatever the client still sends for a moment, so that unread input
  // does not make the kernel reset the connection before the answer arrives.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return CloseNow();
    stream_.expires_after(std::chrono::milliseconds(500));
    Drain();
  }

  void Drain() {
    if (!drain_) drain_ = std::make_unique<std::array<char, 16384>>();
    stream_.async_read_some(asio::buffer(*drain_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > (8u << 20)) return self->CloseNow();
                              self->Drain();
                            });
  }

  void CloseNow();

  beast::tcp_stream stream_;
  WipedBuffer buffer_;
  std::optional<RequestParser> parser_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Listener> listener_;
  std::string client_;
  std::string peer_;
  std::unique_ptr<std::array<char, 16384>> drain_;
  size_t drained_ = 0;
  unsigned version_ = 11;
  bool first_ = true;
  bool keep_alive_ = true;
  bool head_ = false;
  bool closed_ = false;
  bool idle_ = false;  // waiting for the first byte of a request
  uint64_t idle_ticket_ = 0;
};

// Accepts connections. A client address at its limit has a new connection
// closed at once. At the global limit a new connection closes the one that
// has waited idle longest; when every connection is busy, new ones wait
// unserved (one taken and held, the rest in the listen backlog) until one
// closes or starts to wait.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Accepts on ioc; each new connection goes to the next of loops in turn.
  Listener(asio::io_context& ioc, std::vector<asio::io_context*> loops,
           std::shared_ptr<Shared> shared)
      : ioc_(ioc),
        loops_(std::move(loops)),
        acceptor_(ioc),
        retry_(ioc),
        shared_(std::move(shared)) {}

  tcp::acceptor& acceptor() { return acceptor_; }

  void Start() {
    asio::dispatch(ioc_, [self = shared_from_this()] { self->MaybeAccept(); });
  }

  // A connection of client has closed (any thread).
  void Closed(const std::string& client) {
    shared_->slots.Release(client);
    asio::post(ioc_, [self = shared_from_this()] {
      --self->open_;
      self->MaybeAccept();
    });
  }

 private:
  void MaybeAccept() {
    if (held_) {
      if (!MakeRoom()) return;
      auto [sock, client] = std::move(*held_);
      held_.reset();
      Serve(std::move(sock), std::move(client));
    }
    if (accepting_) return;
    if (open_ >= shared_->limits.max_connections && !shared_->slots.AnyIdle()) {
      WakeOnIdle();
      // A connection may have started to wait meanwhile.
      if (!shared_->slots.AnyIdle()) return;
    }
    accepting_ = true;
    asio::io_context& loop = *loops_[next_loop_];
    next_loop_ = (next_loop_ + 1) % loops_.size();
    acceptor_.async_accept(loop,
                           [self = shared_from_this()](beast::error_code ec, tcp::socket sock) {
                             self->OnAccept(ec, std::move(sock));
                           });
  }

  void OnAccept(beast::error_code ec, tcp::socket sock) {
    if (ec) {
      // Out of descriptors or a connection aborted before it was taken:
      // wait a little (longer each time) and accept again.
      backoff_ = std::min(std::max(backoff_ * 2, std::chrono::milliseconds(5)),
                          std::chrono::milliseconds(1000));
      retry_.expires_after(backoff_);
      retry_.async_wait([self = shared_from_this()](beast::error_code) {
        self->accepting_ = false;
        self->MaybeAccept();
      });
      return;
    }
    backoff_ = std::chrono::milliseconds(0);
    accepting_ = false;
    beast::error_code ignored;
    std::string client = clientAddress(sock);
    if (!shared_->slots.Admit(client)) {
      sock.close(ignored);  // refused at once: the client holds its share
      return MaybeAccept();
    }
    // An accept armed while a connection was idle may complete after every
    // connection has become busy: then this one is held, unread, until a
    // connection closes or starts to wait.
    if (!MakeRoom()) {
      held_.emplace(std::move(sock), std::move(client));
      return;
    }
    Serve(std::move(sock), std::move(client));
    MaybeAccept();
  }

  // Whether a new connection may be served now: below the limit, or the
  // longest-waiting idle connection has been told to close (its close brings
  // the count back down). Otherwise a wake is set for when one becomes idle.
  bool MakeRoom() {
    if (open_ < shared_->limits.max_connections) return true;
    for (;;) {
      if (shared_->slots.CloseOldestIdle()) return true;
      WakeOnIdle();
      if (!shared_->slots.AnyIdle()) return false;
    }
  }

  void WakeOnIdle() {
    shared_->slots.WakeOnIdle(
        [self = shared_from_this()] { asio::post(self->ioc_, [self] { self->MaybeAccept(); }); });
  }

  void Serve(tcp::socket sock, std::string client) {
    beast::error_code ignored;
    ++open_;
    sock.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(std::move(sock), shared_, shared_from_this(), std::move(client))
        ->Run();
  }

  asio::io_context& ioc_;
  std::vector<asio::io_context*> loops_;
  size_t next_loop_ = 0;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds backoff_{0};
  int open_ = 0;
  bool accepting_ = false;
  std::optional<std::pair<tcp::socket, std::string>> held_;  // accepted, waiting for room
};

Session::~Session() {
  shared_->slots.Busy(idle_ticket_);
  if (!closed_) listener_->Closed(client_);
}

void Session::CloseNow() {
  if (closed_) return;
  closed_ = true;
  idle_ = false;
  shared_->slots.Busy(idle_ticket_);
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
  listener_->Closed(client_);
}

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Status listenError(const std::string& addr, const char* op, const beast::error_code& ec) {
  return Fail(Sprintf("listen tcp %s: %s: %s", addr.c_str(), op, lowerFirst(ec.message()).c_str()),
              ErrorKind::kUnavailable);
}

// Lets the process keep as many connections open as its hard limit allows.
void raiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

int connectionLimit(int wanted) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return wanted;
  // Leave room for the audit log, the token file, templates and the callbacks.
  long long room = static_cast<long long>(rl.rlim_cur) - 64;
  return static_cast<int>(std::clamp<long long>(room, 8, wanted));
}

}  // namespace

WireRead readRequestBytes(std::string_view bytes, bool at_eof, const HttpLimits& limits,
                          const std::string& peer) {
  WireRead out;
  RequestParser p;
  configureParser(p, limits);
  p.eager(true);
  beast::error_code ec;
  while (!p.is_done()) {
    const std::string_view rest = bytes.substr(out.consumed);
    size_t used = 0;
    if (!rest.empty()) {
      used = p.put(asio::buffer(rest.data(), rest.size()), ec);
      out.consumed += used;
    }
    if (rest.empty() || ec == http::error::need_more || (!ec && used == 0)) {
      // The parser wants bytes that have not arrived (yet).
      if (!at_eof) return out;  // kNeedMore
      ec = {};
      p.put_eof(ec);
      if (!ec && !p.is_done()) ec = http::error::partial_message;
    }
    if (ec) {
      out.status = refusalStatus(ec);
      out.kind = out.status == 0 ? WireRead::Kind::kClosed : WireRead::Kind::kRefused;
      return out;
    }
  }
  auto req = requestFromParser(p, peer);
  if (!req) {
    out.kind = WireRead::Kind::kRefused;
    out.status = 400;
    return out;
  }
  out.kind = WireRead::Kind::kRequest;
  out.request = std::move(*req);
  return out;
}

Status ListenAndServe(const std::string& addr, const HttpLimits& limits, RequestHandler handle,
                      RequestFilter answers_inline) {
  std::string host, port;
  if (addr.starts_with('[')) {
    size_t close = addr.find(']');
    if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return Fail(Sprintf("listen tcp: address %s: missing port in address", addr.c_str()),
                  ErrorKind::kInvalidArgument);
    }
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos) {
      return Fail(Sprintf("listen tcp: address %s: missing port in address", addr.c_str()),
                  ErrorKind::kInvalidArgument);
    }
    if (addr.find(':') != colon) {
      return Fail(Sprintf("listen tcp: address %s: too many colons in address", addr.c_str()),
                  ErrorKind::kInvalidArgument);
    }
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }

  asio::io_context ioc(1);
  std::vector<tcp::endpoint> candidates;
  beast::error_code ec;
  if (host.empty()) {
    tcp::resolver resolver(ioc);
    auto results =
        resolver.resolve("", port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) {
      // A service name such as "http".
      results = resolver.resolve("", port, tcp::resolver::passive, ec);
    }
    if (ec || results.empty()) {
      return Fail(
          Sprintf("listen tcp: lookup port %s: %s", port.c_str(), lowerFirst(ec.message()).c_str()),
          ErrorKind::kInvalidArgument);
    }
    unsigned short p = results.begin()->endpoint().port();
    candidates = {tcp::endpoint(tcp::v6(), p), tcp::endpoint(tcp::v4(), p)};
  } else {
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec || results.empty()) {
      return Fail(
          Sprintf("listen tcp: lookup %s: %s", host.c_str(), lowerFirst(ec.message()).c_str()),
          ErrorKind::kInvalidArgument);
    }
    // Prefer IPv4 when a name resolves to both.
    for (const auto& r : results) {
      if (r.endpoint().address().is_v4()) {
        candidates.push_back(r.endpoint());
        break;
      }
    }
    if (candidates.empty()) candidates.push_back(results.begin()->endpoint());
  }

  raiseDescriptorLimit();
  HttpLimits effective = limits;
  effective.max_connections = connectionLimit(limits.max_connections);
  auto shared = std::make_shared<Shared>(effective);
  shared->handle = std::move(handle);
  shared->answers_inline = std::move(answers_inline);
  // Two event loops per core: the loops move bytes, parse and answer the
  // quick requests, whose audit appends may wait on the file system; a
  // second loop keeps the core busy meanwhile, and on a machine shared with
  // other work the service's connections are spread over more threads.
  const unsigned n_loops = std::clamp(2 * std::thread::hardware_concurrency(), 2u, kMaxLoops);
  std::vector<std::shared_ptr<asio::io_context>> extra;
  std::vector<asio::io_context*> loops{&ioc};
  for (unsigned i = 1; i < n_loops; ++i) {
    extra.push_back(std::make_shared<asio::io_context>(1));
    loops.push_back(extra.back().get());
  }
  auto listener = std::make_shared<Listener>(ioc, loops, shared);
  tcp::acceptor& acc = listener->acceptor();

  Status last = Ok();
  for (const tcp::endpoint& ep : candidates) {
    if (acc.is_open()) acc.close(ec);
    if (acc.open(ep.protocol(), ec)) {
      last = listenError(addr, "socket", ec);
      continue;  // no IPv6 on this host: try the IPv4 wildcard
    }
    acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (ep.address().is_v6() && host.empty()) acc.set_option(asio::ip::v6_only(false), ec);
    if (acc.bind(ep, ec)) return listenError(addr, "bind", ec);
    if (acc.listen(limits.backlog, ec)) return listenError(addr, "listen", ec);
    last = Ok();
    break;
  }
  if (!last) return last;

  listener->Start();
  // A loop may have nothing to do for a while (no connection of its own, the
  // acceptor paused at the connection limit): a work guard keeps its run()
  // from returning.
  for (auto& loop : extra) {
    std::thread([loop] {
      auto guard = asio::make_work_guard(*loop);
      loop->run();
    }).detach();
  }
  auto guard = asio::make_work_guard(ioc);
  ioc.run();
  return Fail("http server stopped", ErrorKind::kInternal);
}

}  // namespace kvx::web
