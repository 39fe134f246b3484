#pragma once
// Small helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/shared/base/error.h"

namespace kvx::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at NUL bytes: one fuzz input, several texts.
inline std::vector<std::string> SplitAtNul(std::string_view in) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t nul = in.find('\0', start);
    parts.emplace_back(in.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) return parts;
    start = nul + 1;
  }
}

// Stops the run with a message when a property does not hold; libFuzzer
// keeps the input that broke it.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// Stops the run with the error's message when a set-up step failed, so a
// target that cannot start says why instead of dying silently.
inline void Require(const Status& st, const char* what) {
  if (st) return;
  std::fprintf(stderr, "fuzz set-up failed: %s: %s\n", what, st.error().message().c_str());
  std::abort();
}

}  // namespace kvx::fuzz
