// The direct routes that always answer a record: every outcome is status 200
// with "success" telling whether it worked and "error" carrying the reason.

#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/core/kvx41.h"
#include "internal/kvx41/web/generation/generation_api.h"

namespace kvx::web {
namespace {

// Identity mnemonic handed out by /api/identity/mnemonic.
constexpr int kIdentityMnemonicIndex = 1;

// The empty result is left out of the record, so the client gets only "success" false and the
// reason. recordAnswer marks the answer failed because "success" is not true, as the status stays
// 200.
Response webFailure(std::string_view message) {
  return recordAnswer(webResponse(false, "", message));
}

// Passing a null identity keeps the "identity" field out of the answer altogether.
Response identityFailure(std::string_view message) {
  return recordAnswer(identityResponse(false, nullptr, message));
}

}  // namespace

// Checks run in the order body, secret, mode, and the first failure decides the message. The word
// count is not checked here: deriveDirectWallet narrows it, and the engine refuses a bad one.
Response handleGenerate(Server& s, const Request& r) {
  WebRequest req;
  if (!decodeRequest(r.body, req)) return webFailure("Invalid request");
  if (auto st = core::ValidateSecret(req.secret.get()); !st) {
    return webFailure(st.error().message());
  }
  // This has to come before deriveDirectWallet, which takes every mode but 0 as BIP-39; a mode of
  // 2 would otherwise yield a BIP-39 wallet.
  if (req.mode != kApiModeKvx41 && req.mode != kApiModeBip39) return webFailure("Invalid mode");

  auto mnemonic =
      deriveDirectWallet(req.secret.get(), req.passphrase.get(), req.mode, req.wordCount, s.debug);
  if (!mnemonic) return webFailure(mnemonic.error().message());
  SecretString words(std::move(*mnemonic));

  Response resp = recordAnswer(webResponse(true, words.get(), ""));
  return resp;
}

Response handleIdentity(Server& s, const Request& r) {
  IdentityRequest req;
  if (!decodeRequest(r.body, req)) return identityFailure("Invalid request");
  if (auto st = core::ValidateSecret(req.secret.get()); !st) {
    return identityFailure(st.error().message());
  }
  // Both ends of the range are accepted. An absent index arrives here as 0 and is judged like one
  // that was sent.
  if (req.identityIndex < kMinApiIndex || req.identityIndex > kMaxApiIndex) {
    return identityFailure(apiIndexRangeError("Identity index"));
  }

  auto identity = core::DeriveZORVIdentity(req.secret.get(), req.passphrase.get(),
                                           req.identityIndex, s.generationMode);
  if (!identity) return identityFailure(identity.error().message());

  // The pointer reaches into the local result, which stays alive until the record has been built
  // and sent.
  Response resp = recordAnswer(identityResponse(true, &*identity, ""));
  return resp;
}

Response handleIdentityMnemonic(Server&, const Request& r) {
  IdentityMnemonicRequest req;
  if (!decodeRequest(r.body, req)) return webFailure("Invalid request");
  if (auto st = core::ValidateSecret(req.secret.get()); !st) {
    return webFailure(st.error().message());
  }

  // The request has no index field, so each call derives at the same fixed index.
  auto mnemonic =
      core::DeriveIdentityMnemonic(req.secret.get(), req.passphrase.get(), kIdentityMnemonicIndex);
  if (!mnemonic) return webFailure(mnemonic.error().message());
  SecretString words(std::move(*mnemonic));

  Response resp = recordAnswer(webResponse(true, words.get(), ""));
  return resp;
}

}  // namespace kvx::web
