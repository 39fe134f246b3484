// Request decoding of the generation API: one JSON value read into a record,
// and the proof format.

#include <climits>

#include "internal/kvx41/web/generation/generation_api.h"
#include "internal/kvx41/web/proof_hex.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/json_record.h"

namespace kvx::web {

// Members are read in turn and the first one of the wrong type ends the decoding, so a failed call
// can leave earlier fields filled. The handlers drop the record then. An absent "mode" stays 0,
// which selects the KVX-41 mode.
Status decodeRequest(std::string_view body, WebRequest& out) {
  return json::DecodeRecord(body, [&](const json::RecordReader& rd) -> Status {
    // The text goes straight into the buffer of the SecretString, so no plain string is left here
    // to wipe.
    KVX_RETURN_IF_ERROR(rd.GetString("secret", out.secret.get()));
    KVX_RETURN_IF_ERROR(rd.GetString("passphrase", out.passphrase.get()));
    KVX_RETURN_IF_ERROR(rd.GetInt("mode", out.mode));
    return rd.GetInt("wordCount", out.wordCount);
  });
}

Status decodeRequest(std::string_view body, GetBaseMnemonicRequest& out) {
  return json::DecodeRecord(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("secret", out.secret.get()));
    return rd.GetString("passphrase", out.passphrase.get());
  });
}

Status decodeRequest(std::string_view body, ProofGenerateRequest& out) {
  return json::DecodeRecord(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("proof", out.proof.get()));
    KVX_RETURN_IF_ERROR(rd.GetInt("mode", out.mode));
    return rd.GetInt("wordCount", out.wordCount);
  });
}

Status decodeRequest(std::string_view body, ProofBaseMnemonicRequest& out) {
  return json::DecodeRecord(body, [&](const json::RecordReader& rd) -> Status {
    return rd.GetString("proof", out.proof.get());
  });
}

// An absent "index" cannot be told from a sent 0; the handler's range check judges both alike.
Status decodeRequest(std::string_view body, IdentityFromMnemonicRequest& out) {
  return json::DecodeRecord(
      body, [&](const json::RecordReader& rd) -> Status { return rd.GetInt("index", out.index); });
}

Status decodeRequest(std::string_view body, IdentityRequest& out) {
  return json::DecodeRecord(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("secret", out.secret.get()));
    KVX_RETURN_IF_ERROR(rd.GetString("passphrase", out.passphrase.get()));
    return rd.GetInt("identityIndex", out.identityIndex);
  });
}

Status decodeRequest(std::string_view body, IdentityMnemonicRequest& out) {
  return json::DecodeRecord(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("secret", out.secret.get()));
    return rd.GetString("passphrase", out.passphrase.get());
  });
}

Status decodeRequest(std::string_view body, SaveIdentityRequest& out) {
  return json::DecodeRecord(body, [&](const json::RecordReader& rd) -> Status {
    // Absent and null both leave the optional empty, so the caller can tell "no identity" from a
    // given one. Any other value must convert, or the whole decoding fails with the converter's
    // error.
    if (const json::Value* id = rd.Find("identity"); id != nullptr && !id->is_null()) {
      KVX_ASSIGN_OR_RETURN(out.identity, core::IdentityFromJson(*id));
    }
    KVX_RETURN_IF_ERROR(rd.GetString("passphrase", out.passphrase.get()));
    return rd.GetString("filename", out.filename);
  });
}

Status decodeRequest(std::string_view body, LoadIdentityRequest& out) {
  return json::DecodeRecord(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("filename", out.filename));
    return rd.GetString("passphrase", out.passphrase.get());
  });
}

// The checks go from emptiness to length to digits. With 32 proof bytes, 63 valid digits give
// "Invalid proof length", 64 characters with a "g" among them give "Invalid proof format", and ten
// characters of "z" still count as a length error.
Result<SecretBytes> decodeProof(std::string_view hex) {
  if (hex.empty()) return Fail("Proof required", ErrorKind::kInvalidArgument);
  ProofHex proof = ReadProofHex(hex);
  // The explicit move is needed because a returned member is not moved by itself; it hands the
  // bytes over rather than copying them.
  if (proof.fault == ProofFault::kNone) return std::move(proof.bytes);
  // The length of the text is judged before its digits.
  if (hex.size() != 2 * kProofBytes) {
    return Fail("Invalid proof length", ErrorKind::kInvalidArgument);
  }
  // The text has the right length at this point, so the fault lies in its characters.
  return Fail("Invalid proof format", ErrorKind::kInvalidArgument);
}

std::string apiIndexRangeError(std::string_view what) {
  // A string_view need not end in a zero byte, so "%.*s" gets the length, as the int it requires.
  // The casts to long long match "%lld" where int64_t is a plain long.
  return Sprintf("%.*s must be between %lld and %lld", static_cast<int>(what.size()), what.data(),
                 static_cast<long long>(kMinApiIndex), static_cast<long long>(kMaxApiIndex));
}

// A bare cast could turn a huge count into a plausible one: with a 32-bit int, 4294967308 (2^32 +
// 12) would become 12. Here it becomes 2147483647, which the engine refuses.
int engineWordCount(int64_t count) {
  if (count > INT_MAX) return INT_MAX;
  if (count < INT_MIN) return INT_MIN;
  return static_cast<int>(count);
}

}  // namespace kvx::web
