#pragma once
// The row of the route table: a route's whole policy (the methods it
// accepts, its access, audit and cost rules), so handlers only do their own
// work; and the two refusals a handler gives in a row's own form.

#include <cstdint>
#include <string_view>

#include "internal/kvx41/web/handlers.h"

namespace kvx::web {

// The request methods a row can name.
enum class Method : uint8_t {
  kGet = 1 << 0,
  kHead = 1 << 1,
  kPost = 1 << 2,
  kPut = 1 << 3,
  kPatch = 1 << 4,
  kDelete = 1 << 5,
  kOptions = 1 << 6,
};

// The methods a route accepts: one or more named methods joined with "|", or
// every method (also ones this list does not name).
class Methods {
 public:
  // Implicit, so that a row may name a single method.
  constexpr Methods(Method m) : bits_(static_cast<uint8_t>(m)) {}
  static constexpr Methods Any() { return Methods(0xff); }

  // The method as the request line spells it when the set holds exactly
  // one, else "".
  std::string_view Single() const;

  friend constexpr Methods operator|(Methods a, Methods b) {
    return Methods(static_cast<uint8_t>(a.bits_ | b.bits_));
  }

  // Whether a request with this method (exact, upper-case text) may reach the
  // handler.
  bool Allows(std::string_view method) const;

 private:
  constexpr explicit Methods(uint8_t bits) : bits_(bits) {}
  uint8_t bits_;
};

constexpr Methods operator|(Method a, Method b) { return Methods(a) | Methods(b); }

inline constexpr Methods kAnyMethod = Methods::Any();

// Who may use a route.
enum class Access {
  kOpen,     // anyone, but pages of other sites may not change state
  kToken,    // only with the access token (hasValidToken); else unauthorized()
  kAnySite,  // anyone, pages of any site included (the route sends its own CORS headers)
  kOwner,    // the access token or an owner session cookie (isOwner); else
             // ownerRequired()
};

// The audit event the dispatcher writes for a route (handlers write the
// events that carry their own details themselves).
enum class Audit {
  kNone,
  // An "API" event with the request path and method, the client address and
  // the status, when the answer is served: a 2xx status not marked failed.
  kServed,
  // The same, but the event names the method "GET" whatever the request used.
  kServedAsGet,
};

// How a method the row does not accept is answered (status 405, "Method not
// allowed").
enum class Refusal {
  kJson,  // {"error":"Method not allowed"}
  kText,  // the plain-text error
};

// What the handler's derivation costs. A memory-hard route passes the
// derivation gate before its handler runs: it waits for a slot in arrival
// order, or is answered 503 with Retry-After when too many already wait.
enum class Cost {
  kCheap,          // never waits at the gate, but may block (long polls, network)
  kInstant,        // microseconds of work that never blocks: answered on the
                   // connection's I/O thread, without a hand-off to a worker
                   // (an audit append is fine, a lock held for long is not)
  kArgon2id64MiB,  // Argon2id runs of 64 MiB, one at a time
  kArgon2id256MiB,
};

// The groups of the "Registered API endpoints" list printed at start, in
// the order they are printed.
enum class EndpointGroup {
  kUnlisted,
  kProofBased,  // "PROOF-BASED (ZERO-KNOWLEDGE):"
  kLegacy,      // "LEGACY (DIRECT SECRET - DEPRECATED):"
};

// Where a row appears on the start-up screen. Each list prints its rows in
// table order, a row as its method (the only one it accepts, else GET), its
// pattern and its description there; a row without a description is left
// out of that list.
struct Listing {
  std::string_view management = {};  // the line in "Server Management APIs"
  EndpointGroup group = EndpointGroup::kUnlisted;
  std::string_view registered = {};  // the line in its group of "Registered API endpoints"
};

struct Route {
  std::string_view pattern;  // exact path, or a prefix when it ends in "/"
  Methods methods;
  HandlerFn handler;
  Access access;
  Audit audit;
  Listing listing = {};
  Refusal refusal = Refusal::kJson;
  Cost cost = Cost::kCheap;
  Methods costly = kAnyMethod;  // the methods whose requests pay `cost`; the rest are cheap
};

// Whether a request with this method on this row passes the derivation gate.
bool paysCost(const Route& route, std::string_view method);

// The 503 answer, with Retry-After, when the derivation gate refuses a
// request (for handlers that pass the gate themselves).
Response derivationBusy(const Server& s);

// The 405 answer in the given form, for handlers that must look at a request
// before they can refuse its method.
Response methodNotAllowed(Refusal form);

}  // namespace kvx::web
