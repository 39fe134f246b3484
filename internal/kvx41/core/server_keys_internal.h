#pragma once
// The fixed HKDF salt labels of the server key material. They decide every
// server's keys: never change them.

#include <string>

namespace kvx::core {

// 20, 18, 17 and 19 ASCII characters, all distinct.
const std::string& dilithiumKeySaltLabel();
const std::string& ed25519SeedSaltLabel();
const std::string& pepperSaltLabel();
const std::string& mnemonicSeedSaltLabel();

}  // namespace kvx::core
