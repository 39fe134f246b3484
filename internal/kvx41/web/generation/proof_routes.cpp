// The proof routes: the client derives a 32-byte proof from its secret, so
// the secret never reaches the service. The base identity mnemonic drawn from
// a proof stays in the session table; identities are then fetched by index.

#include <string_view>
#include <vector>

#include "internal/kvx41/core/bip39.h"
#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/core/kvx41.h"
#include "internal/kvx41/web/generation/generation_api.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::web {
namespace {

constexpr int kBaseMnemonicWords = 9;

// Words of a stored mnemonic, split at runs of white space. The words wipe
// themselves when the holder goes out of scope.
struct MnemonicWords {
  std::vector<std::string> words;
  explicit MnemonicWords(std::string_view text) {
    const std::vector<std::string_view> split = SplitWords(text);
    words.assign(split.begin(), split.end());  // sized once: no stray copies
  }
  MnemonicWords(const MnemonicWords&) = delete;
  MnemonicWords& operator=(const MnemonicWords&) = delete;
  ~MnemonicWords() {
    for (auto& w : words) Wipe(w);
  }
};

}  // namespace

Response handleGenerateWithProof(Server&, const Request& r) {
  ProofGenerateRequest req;
  if (!decodeRequest(r.body, req)) return JSONError("Invalid request", 400);
  auto proof = decodeProof(req.proof.get());
  if (!proof) return JSONError(proof.error().message(), 400);
  if (req.mode != kApiModeKvx41 && req.mode != kApiModeBip39) {
    return JSONError("Invalid mode", 400);
  }

  // The count goes through as sent, so a refusal quotes the number asked for.
  auto mnemonic = req.mode == kApiModeKvx41
                      ? core::DeriveMnemonicFromEntropy(proof->get(), req.wordCount)
                      : core::DeriveBIP39MnemonicFromEntropy(proof->get(), req.wordCount);
  if (!mnemonic) return JSONError(mnemonic.error().message(), 500);
  SecretString words(std::move(*mnemonic));

  json::Value answer = json::Value::object();  // a map: keys in ascending order
  answer["result"] = words.get();
  answer["success"] = true;
  Response resp = sendAPIResponse(answer, 200);
  json::WipeTexts(answer);
  return resp;
}

Response handleGetBaseMnemonicWithProof(Server& s, const Request& r) {
  ProofBaseMnemonicRequest req;
  if (!decodeRequest(r.body, req)) return JSONError("Invalid request", 400);
  auto proof = decodeProof(req.proof.get());
  if (!proof) return JSONError(proof.error().message(), 400);
  auto key = sessionKeyOf(r);
  if (!key) return JSONError(key.error().message(), 400);

  auto mnemonic = core::DeriveMnemonicFromEntropy(proof->get(), kBaseMnemonicWords);
  if (!mnemonic) return JSONError(mnemonic.error().message(), 500);
  SecretString words(std::move(*mnemonic));

  mnemonicSessions(s).Store(*key, words.get());
  json::Map answer;
  answer["success"] = true;
  Response resp = sendAPIResponse(answer, 200);
  return resp;
}

Response handleIdentityFromMnemonic(Server& s, const Request& r) {
  IdentityFromMnemonicRequest req;
  if (!decodeRequest(r.body, req)) return JSONError("Invalid request", 400);

  auto key = sessionKeyOf(r);
  if (!key) return JSONError(key.error().message(), 400);
  SecretString stored;
  if (!mnemonicSessions(s).Load(*key, stored.get())) {
    return JSONError("Session expired - please regenerate identity", 401);
  }
  const MnemonicWords stored_words(stored.get());
  const std::vector<std::string>& words = stored_words.words;
  if (words.size() != kBaseMnemonicWords) return JSONError("Stored mnemonic is invalid", 500);
  if (req.index < kMinApiIndex || req.index > kMaxApiIndex) {
    return JSONError(apiIndexRangeError("Index"), 400);
  }

  auto identity = core::DeriveIdentityFromMnemonic(words, req.index, s.generationMode);
  if (!identity) return JSONError(identity.error().message(), 500);

  json::Value answer = json::Value::object();  // a map: keys in ascending order
  answer["identity"] = core::ToJson(*identity);
  answer["success"] = true;
  Response resp = sendAPIResponse(answer, 200);
  return resp;
}

}  // namespace kvx::web
