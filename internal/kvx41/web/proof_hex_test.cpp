/*
 * Runs good and faulty proof texts through ReadProofHex and compares the fault, length, bytes and
 * error message of each result with the expected ones.
 */
#include "internal/kvx41/web/proof_hex.h"

#include <string>

#include <gtest/gtest.h>

#include "pkg/shared/base/crypto.h"

namespace kvx::web {
namespace {

TEST(ProofHexTest, ReadsThirtyTwoBytesAndNamesTheFault) {
  // 62 digits and 2 more make 64, so 32 bytes. The capital F tests upper case; HexEncode is
  // expected to write it back as f.
  const std::string good = std::string(62, 'a') + "0F";
  struct Case {
    std::string hex;
    ProofFault fault;
    size_t length;  // bytes the text stands for, when hexadecimal
  };
  const Case cases[] = {
      {good, ProofFault::kNone, 32},
      {std::string(62, 'a'), ProofFault::kWrongLength, 31},
      {good + "00", ProofFault::kWrongLength, 33},
      {"", ProofFault::kWrongLength, 0},
      {good.substr(1), ProofFault::kNotHex, 0},  // odd length
      {std::string(63, 'a') + "g", ProofFault::kNotHex, 0},
      {std::string(61, 'a') + "z", ProofFault::kNotHex, 0},  // short and not hexadecimal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const ProofHex p = ReadProofHex(c.hex);
    EXPECT_EQ(p.fault, c.fault);
    EXPECT_EQ(p.length, c.length);
    if (c.fault == ProofFault::kNone) {
      EXPECT_EQ(crypto::HexEncode(p.bytes.get()), std::string(62, 'a') + "0f");
    } else {
      EXPECT_TRUE(p.bytes->empty());
    }
    if (c.fault == ProofFault::kNotHex) {
      // Compared with the decoder's own message, so its wording is not fixed here.
      EXPECT_EQ(p.hex_error, crypto::HexDecode(c.hex).error().message());
    } else {
      EXPECT_TRUE(p.hex_error.empty());
    }
  }
}

}  // namespace
}  // namespace kvx::web
