// The direct routes with JSON errors: the client sends the master secret and
// passphrase itself. The secret is wiped as soon as the derivation is done,
// and every copy (request texts, the mnemonic) on every way out.

#include "internal/kvx41/core/bip39.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/kvx41.h"
#include "internal/kvx41/web/generation/generation_api.h"
#include "pkg/shared/base/format.h"

namespace kvx::web {
namespace {

// The direct routes' own length check (counted in bytes). The engine's
// policy, applied inside the KVX-41 derivations, adds the digits-only rule.
Response secretTooShort() {
  return JSONError(Sprintf("Secret must be at least %zu characters", core::kMinSecretBytes), 400);
}

}  // namespace

Result<std::string> deriveDirectWallet(std::string_view secret, std::string_view passphrase,
                                       int64_t mode, int64_t word_count, bool debug) {
  const int count = engineWordCount(word_count);
  if (mode == kApiModeKvx41) return core::DeriveWalletMnemonic(secret, passphrase, count, 0);
  return core::DeriveBIP39Mnemonic(secret, passphrase, count, debug);
}

Response handleGetBaseMnemonic(Server& s, const Request& r) {
  GetBaseMnemonicRequest req;
  if (!decodeRequest(r.body, req)) return JSONError("Invalid request", 400);
  if (req.secret->size() < core::kMinSecretBytes) return secretTooShort();
  auto key = sessionKeyOf(r);
  if (!key) return JSONError(key.error().message(), 400);

  auto mnemonic = core::DeriveBaseIdentityMnemonic(req.secret.get(), req.passphrase.get());
  if (!mnemonic) return JSONError(mnemonic.error().message(), 500);
  SecretString words(std::move(*mnemonic));
  Wipe(req.secret.get());

  mnemonicSessions(s).Store(*key, words.get());
  Response resp = sendAPIResponse(baseMnemonicResponse(true, ""), 200);
  return resp;
}

Response handleServerGenerate(Server& s, const Request& r) {
  WebRequest req;
  if (!decodeRequest(r.body, req)) return JSONError("Invalid request", 400);
  if (req.secret->size() < core::kMinSecretBytes) return secretTooShort();
  if (req.mode != kApiModeKvx41 && req.mode != kApiModeBip39) {
    return JSONError("Invalid mode", 400);
  }

  auto mnemonic =
      deriveDirectWallet(req.secret.get(), req.passphrase.get(), req.mode, req.wordCount, s.debug);
  if (!mnemonic) return JSONError(mnemonic.error().message(), 500);
  SecretString words(std::move(*mnemonic));
  Wipe(req.secret.get());

  json::Value answer = webResponse(true, words.get(), "");
  Response resp = sendAPIResponse(answer, 200);
  json::WipeTexts(answer);
  return resp;
}

}  // namespace kvx::web
