// Request decoding of the generation API: one JSON value read into a record,
// and the proof format.

#include <climits>
#include <functional>

#include "internal/kvx41/web/generation/generation_api.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"

namespace kvx::web {
namespace {

constexpr size_t kProofHexLength = 64;

// Parses the body, hands a reader of the value to `read`, then wipes every
// text of the parsed tree (the secret and passphrase live there too).
Status decodeWith(std::string_view body,
                  const std::function<Status(const json::RecordReader&)>& read) {
  auto parsed = json::Parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  json::Value& v = *parsed;
  const json::RecordReader reader(v);
  Status st = reader.Check();
  if (st) st = read(reader);
  wipeJsonTexts(v);
  return st;
}

}  // namespace

void wipeJsonTexts(json::Value& v) { json::WipeTexts(v); }

Status decodeRequest(std::string_view body, WebRequest& out) {
  return decodeWith(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("secret", out.secret.get()));
    KVX_RETURN_IF_ERROR(rd.GetString("passphrase", out.passphrase.get()));
    KVX_RETURN_IF_ERROR(rd.GetInt("mode", out.mode));
    return rd.GetInt("wordCount", out.wordCount);
  });
}

Status decodeRequest(std::string_view body, GetBaseMnemonicRequest& out) {
  return decodeWith(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("secret", out.secret.get()));
    return rd.GetString("passphrase", out.passphrase.get());
  });
}

Status decodeRequest(std::string_view body, ProofGenerateRequest& out) {
  return decodeWith(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("proof", out.proof.get()));
    KVX_RETURN_IF_ERROR(rd.GetInt("mode", out.mode));
    return rd.GetInt("wordCount", out.wordCount);
  });
}

Status decodeRequest(std::string_view body, ProofBaseMnemonicRequest& out) {
  return decodeWith(body, [&](const json::RecordReader& rd) -> Status {
    return rd.GetString("proof", out.proof.get());
  });
}

Status decodeRequest(std::string_view body, IdentityFromMnemonicRequest& out) {
  return decodeWith(
      body, [&](const json::RecordReader& rd) -> Status { return rd.GetInt("index", out.index); });
}

Status decodeRequest(std::string_view body, IdentityRequest& out) {
  return decodeWith(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("secret", out.secret.get()));
    KVX_RETURN_IF_ERROR(rd.GetString("passphrase", out.passphrase.get()));
    return rd.GetInt("identityIndex", out.identityIndex);
  });
}

Status decodeRequest(std::string_view body, IdentityMnemonicRequest& out) {
  return decodeWith(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("secret", out.secret.get()));
    return rd.GetString("passphrase", out.passphrase.get());
  });
}

Status decodeRequest(std::string_view body, SaveIdentityRequest& out) {
  return decodeWith(body, [&](const json::RecordReader& rd) -> Status {
    if (const json::Value* id = rd.Find("identity"); id != nullptr && !id->is_null()) {
      KVX_ASSIGN_OR_RETURN(out.identity, core::IdentityFromJson(*id));
    }
    KVX_RETURN_IF_ERROR(rd.GetString("passphrase", out.passphrase.get()));
    return rd.GetString("filename", out.filename);
  });
}

Status decodeRequest(std::string_view body, LoadIdentityRequest& out) {
  return decodeWith(body, [&](const json::RecordReader& rd) -> Status {
    KVX_RETURN_IF_ERROR(rd.GetString("filename", out.filename));
    return rd.GetString("passphrase", out.passphrase.get());
  });
}

Result<SecretBytes> decodeProof(std::string_view hex) {
  if (hex.empty()) return Fail("Proof required", ErrorKind::kInvalidArgument);
  if (hex.size() != kProofHexLength)
    return Fail("Invalid proof length", ErrorKind::kInvalidArgument);
  auto bytes = crypto::HexDecode(hex);
  if (!bytes) return Fail("Invalid proof format", ErrorKind::kInvalidArgument);
  return SecretBytes(std::move(*bytes));
}

std::string apiIndexRangeError(std::string_view what) {
  return Sprintf("%.*s must be between %lld and %lld", static_cast<int>(what.size()), what.data(),
                 static_cast<long long>(kMinApiIndex), static_cast<long long>(kMaxApiIndex));
}

int engineWordCount(int64_t count) {
  if (count > INT_MAX) return INT_MAX;
  if (count < INT_MIN) return INT_MIN;
  return static_cast<int>(count);
}

}  // namespace kvx::web
