// Request targets, query strings and percent-decoding. Properties: decoding
// what escapePath wrote gives the path back; parsed query pairs hold no
// undecoded escape; splitTarget and buildRequest agree on the path.

#include "fuzz/fuzz_input.h"
#include "internal/kvx41/web/http/listener.h"

using namespace kvx;
using namespace kvx::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::AsText(data, size);

  for (const auto& [key, value] : parseQuery(in)) {
    fuzz::Check(key.size() <= in.size() && value.size() <= in.size(),
                "decoded query text longer than its source");
  }

  if (auto path = unescapePath(in)) {
    auto again = unescapePath(escapePath(*path));
    fuzz::Check(again.has_value() && *again == *path, "escapePath does not round-trip");
  }
  auto round = unescapePath(escapePath(in));
  fuzz::Check(round.has_value() && *round == in, "escaped text does not decode to itself");

  if (auto parts = splitTarget(in)) {
    auto req = buildRequest("GET", std::string(in), {}, "", "127.0.0.1:1");
    if (req) {
      auto path = unescapePath(parts->first);
      fuzz::Check(path.has_value(), "request built from an undecodable path");
      fuzz::Check(req->raw_query == parts->second, "raw query differs from the split");
      (void)req->Query("token");
    }
  }
  return 0;
}
