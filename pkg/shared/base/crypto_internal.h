#pragma once
// Pieces of crypto.h's functions for the base library's own files.

#include "pkg/shared/base/crypto.h"

namespace kvx::crypto {

// PBKDF2-HMAC-SHA-256 (RFC 8018) of out_len bytes; iterations at least 1,
// out_len at least 1. Same output as OpenSSL's PKCS5_PBKDF2_HMAC.
Bytes Pbkdf2Sha256(ByteView password, ByteView salt, uint32_t iterations, size_t out_len);

}  // namespace kvx::crypto
