// The HTTP request reader with the service's limits: the bytes a connection
// receives, read request after request as the connection reads them.
// Properties: reading never loops without progress; a request or refusal
// decided from a prefix of the bytes is the one decided from all of them (so
// how the bytes arrive cannot change the outcome); a body never exceeds the
// body limit.

#include "fuzz/fuzz_input.h"
#include "internal/kvx41/web/http/listener.h"

using namespace kvx;
using namespace kvx::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose where the first delivery ends.
  const size_t cut_at = (size_t{data[0]} << 8 | data[1]) % (size - 1);
  std::string_view wire = fuzz::AsText(data + 2, size - 2);
  HttpLimits limits;
  limits.max_body_bytes = 4096;  // small enough that inputs reach it
  limits.max_header_bytes = 2048;

  const std::string peer = "127.0.0.1:1";
  const WireRead whole = readRequestBytes(wire, true, limits, peer);
  const WireRead part = readRequestBytes(wire.substr(0, cut_at), false, limits, peer);
  if (part.kind != WireRead::Kind::kNeedMore) {
    fuzz::Check(
        part.kind == whole.kind && part.status == whole.status && part.consumed == whole.consumed,
        "a prefix decides differently from the whole input");
  }

  // Pipelined requests: read until the bytes run out or the connection ends.
  for (int n = 0; n < 64 && !wire.empty(); ++n) {
    const WireRead r = readRequestBytes(wire, true, limits, peer);
    fuzz::Check(r.kind != WireRead::Kind::kNeedMore, "reader asks for more after the peer closed");
    if (r.kind != WireRead::Kind::kRequest) break;
    fuzz::Check(r.consumed > 0 && r.consumed <= wire.size(), "request read without progress");
    fuzz::Check(r.request.body.size() <= limits.max_body_bytes, "body beyond the limit accepted");
    fuzz::Check(!r.request.method.empty(), "request without a method");
    wire.remove_prefix(r.consumed);
  }
  return 0;
}
