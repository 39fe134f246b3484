#pragma once
// A proof as the web service receives it: 32 bytes written as 64
// hexadecimal digits. The routes that take one answer its faults in their
// own words, so reading it tells what is wrong rather than how to say it.

#include <string>
#include <string_view>

#include "pkg/shared/base/secret.h"

namespace kvx::web {

inline constexpr size_t kProofBytes = 32;

// What is wrong with a proof's text.
enum class ProofFault {
  kNone,
  kNotHex,       // odd length or a character that is not a hexadecimal digit
  kWrongLength,  // hexadecimal, but not of kProofBytes bytes (an empty text too)
};

struct ProofHex {
  ProofFault fault = ProofFault::kNone;
  SecretBytes bytes;      // the proof when fault is kNone; otherwise empty
  size_t length = 0;      // bytes the text stands for when it is hexadecimal
  std::string hex_error;  // crypto::HexDecode's message when fault is kNotHex
};

// Reads a proof from its hexadecimal text (either letter case). Decoded
// bytes of a refused text are wiped.
ProofHex ReadProofHex(std::string_view hex);

}  // namespace kvx::web
