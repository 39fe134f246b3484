// Verification of one list text.

#include <unordered_set>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/unicode.h"
#include "pkg/shared/wordlists/wordlists_internal.h"

namespace kvx::wordlists {
Result<std::vector<std::string>> loadAndVerify(std::string_view name, std::string_view text,
                                               std::string_view /*file*/,
                                               std::string_view /*algorithm*/,
                                               std::string_view checksum, int64_t count) {
  // The %s conversions need terminated strings, which a string_view does not promise, so name and
  // checksum are copied before formatting.
  const std::string n(name);
  // The digest is always SHA3-512; the manifest's algorithm text is only a label.
  const std::string got = crypto::HexEncode(crypto::Sha3_512(crypto::AsBytes(text)));
  if (got != checksum) {
    const std::string want(checksum);
    return Fail(Sprintf("%s wordlist checksum mismatch:\n  expected: %s\n  got:      %s\n"
                        "  \u26a0\ufe0f  FILE MAY BE TAMPERED!",
                        n.c_str(), want.c_str(), got.c_str()),
                ErrorKind::kInternal);
  }

  // The views are copied into owned strings so that the returned words do not depend on the
  // storage behind text.
  const std::vector<std::string_view> split = SplitWords(text);
  std::vector<std::string> words(split.begin(), split.end());
  // Casting the size to signed makes a negative manifest count a plain mismatch instead of a huge
  // unsigned number.
  if (static_cast<int64_t>(words.size()) != count) {
    return Fail(Sprintf("%s wordlist count mismatch: expected %lld, got %zu", n.c_str(),
                        static_cast<long long>(count), words.size()),
                ErrorKind::kInternal);
  }

  // The set holds views of the strings in words, so words must not be changed while it is in use.
  // The insert fails at the second occurrence, and that word is the one reported.
  std::unordered_set<std::string_view> seen;
  seen.reserve(words.size());
  for (const std::string& w : words) {
    if (!seen.insert(w).second) {
      return Fail(Sprintf("%s wordlist contains duplicate: %s", n.c_str(), w.c_str()),
                  ErrorKind::kInternal);
    }
  }
  return words;
}

}  // namespace kvx::wordlists
