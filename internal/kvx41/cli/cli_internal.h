#pragma once
// Helpers shared by the terminal commands (directory-private).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/base/secret.h"

namespace kvx::cli {

// The terminal proof: PBKDF2-HMAC-SHA-256 over secret followed by passphrase,
// salt "kvx41-<purpose>-v1", 600000 iterations, 32 bytes as lower-case hex.
std::string deriveProofCLI(std::string_view secret, std::string_view passphrase,
                           std::string_view purpose);

// The 9-word base mnemonic drawn from a hex proof.
Result<std::string> getBaseMnemonicFromProof(std::string_view proof_hex);

// Reads a decimal integer from the start of an answer (leading blanks and a
// sign allowed, anything after the digits ignored). Nothing when the answer
// does not start with one or it does not fit.
std::optional<int64_t> readNumber(std::string_view answer);

// Output helpers. Plain output is written as it stands (sequences included).
void out(std::string_view text);
void outf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void newline();

// "KVX41" or "BIP39" from the current mode.
std::string modeUpper();
// The mode tag's colour and text: cyan "[KVX-41]" or orange "[BIP-39]".
std::string_view modeTagColor();
std::string_view modeTagText();

// The master secret and passphrase a command asks for.
struct Credentials {
  SecretString secret;
  SecretString passphrase;
};
// Asks for the master secret (without echo) and checks it against the
// master-secret policy, then asks for the optional passphrase. Fails with
// "❌ <policy message>" when the secret is refused (end of input counts as
// empty) and "❌ No passphrase read: <cause>" when no passphrase line comes.
Result<Credentials> readCredentials();

// The check of a mnemonic typed at the verify prompt: NFKD, split at runs
// of white space, mode by word count ("kvx41" first), each word looked up in
// the list without regard to letter case, and for BIP-39 the checksum.
struct MnemonicVerdict {
  std::string mode;  // "kvx41" or "bip39"; "" when no mode has that word count
  size_t word_count = 0;
  SecretString failure;  // the message to show ("❌ ..."), or "" when valid
};
MnemonicVerdict checkTypedMnemonic(std::string_view typed);

// Commands. A failure's message is the text to show the user ("❌ ...").
Status handleWallet();
Status handleGenerate();
Status handleIdentity();
Status handleDevice();
Status handleVerify();
Status handleValidate();

}  // namespace kvx::cli
