// The row types' few functions: which methods a row allows, whether a
// request pays the derivation gate, and the refusals handlers give in a
// row's form.

#include "internal/kvx41/web/route.h"

#include <string>
#include <utility>

#include "internal/kvx41/web/derivation_gate.h"

namespace kvx::web {

using enum Method;

bool Methods::Allows(std::string_view method) const {
  if (bits_ == Any().bits_) return true;
  static constexpr std::pair<std::string_view, Method> kNames[] = {
      {"GET", kGet},     {"HEAD", kHead},     {"POST", kPost},       {"PUT", kPut},
      {"PATCH", kPatch}, {"DELETE", kDelete}, {"OPTIONS", kOptions},
  };
  for (const auto& [name, m] : kNames) {
    if (name == method) return (bits_ & static_cast<uint8_t>(m)) != 0;
  }
  return false;
}

Response derivationBusy() {
  Response res = JSONError("Too many derivations waiting - please retry later", 503);
  res.SetHeader("Retry-After", std::to_string(derivationGate().RetryAfterSeconds()));
  return res;
}

Response methodNotAllowed(Refusal form) {
  constexpr std::string_view kMessage = "Method not allowed";
  return form == Refusal::kText ? PlainError(kMessage, 405) : JSONError(kMessage, 405);
}

bool paysCost(const Route& route, std::string_view method) {
  const bool memory_hard =
      route.cost == Cost::kArgon2id64MiB || route.cost == Cost::kArgon2id256MiB;
  return memory_hard && route.costly.Allows(method);
}

}  // namespace kvx::web
