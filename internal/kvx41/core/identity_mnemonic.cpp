// Display record of a numbered identity from the 9-word base identity
// mnemonic: user form below 1000, device form from 1000 on.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/core/identity_internal.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

// Hashes nine mnemonic words and an index into ten positions and turns these into names and
// fingerprint words. The word count and the lists are checked first; then the index selects one of
// two fillers, which spend the positions differently. The fillers write the names and
// fingerprints, and the caller adds the full name, index, mode and time. The mode is only recorded
// and does not affect the words.
constexpr size_t kBaseMnemonicWords = 9;
// Ten 16-bit positions are read from the front of the digest.
constexpr size_t kPositions = 10;

using Positions = std::array<uint32_t, kPositions>;

// The word lists hold ASCII only, so ASCII folding is the whole job.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// u_k = bytes 2k and 2k+1 of SHA3-512("w1 w2 ... w9|index"), big-endian.
Positions mnemonicPositions(std::span<const std::string> words, int64_t index) {
  SecretString text;
  // Words are hashed exactly as given, without trimming or case folding, so "Oak" and "oak" lead
  // to different identities.
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text->push_back(' ');
    text->append(words[i]);
  }
  text->append(Sprintf("|%lld", static_cast<long long>(index)));
  SecretBytes h(crypto::Sha3_512(crypto::AsBytes(text.get())));
  Positions u{};
  // Bytes 0x01 and 0x2C give 300. Ten positions use 20 of the 64 digest bytes; more than 32 would
  // read past its end.
  for (size_t k = 0; k < kPositions; ++k)
    u[k] = static_cast<uint32_t>(h.get()[2 * k]) << 8 | h.get()[2 * k + 1];
  return u;
}

// Needs a non-empty list, which checkIdentityWordlists ensures beforehand. Position 300 in a list
// of 256 picks entry 44.
const std::string& pick(const std::vector<std::string>& list, uint32_t position) {
  return list[position % list.size()];
}

// Uses positions 0 to 6 only. The short fingerprint is the start of the five-word full one.
void fillUserForm(const Positions& u, ZORVIdentity& id) {
  const auto& fp = wordlists::FingerprintWords();
  id.FirstName = pick(wordlists::FirstnameWords(), u[0]);
  id.LastName = pick(wordlists::LastnameWords(), u[1]);
  const std::string& a = pick(fp, u[2]);
  const std::string& b = pick(fp, u[3]);
  const std::string& c = pick(fp, u[4]);
  const std::string& d = pick(fp, u[5]);
  const std::string& e = pick(fp, u[6]);
  id.Fingerprint = a + "-" + b;
  id.FullFP = id.Fingerprint + "-" + c + "-" + d + "-" + e;
  // Only the names are folded: "Ada", "Stone" and "oak-elm" give "ada.stone:oak-elm.zorv", while
  // FirstName and LastName keep the list's spelling.
  id.UserIdentity =
      lowerAscii(id.FirstName) + "." + lowerAscii(id.LastName) + ":" + id.Fingerprint + ".zorv";
}

// Uses all ten positions on the fingerprint list: four for the name pairs, six for the full
// fingerprint, whose first four are the short one.
void fillDeviceForm(const Positions& u, ZORVIdentity& id) {
  const auto& fp = wordlists::FingerprintWords();
  std::array<std::string, kPositions> w;
  for (size_t k = 0; k < kPositions; ++k) w[k] = pick(fp, u[k]);
  id.FirstName = w[0] + "-" + w[1];
  id.LastName = w[2] + "-" + w[3];
  id.UserIdentity = id.FirstName + "." + id.LastName + ".zorv";
  id.Fingerprint = w[4] + "-" + w[5] + "-" + w[6] + "-" + w[7];
  id.FullFP = id.Fingerprint + "-" + w[8] + "-" + w[9];
}

}  // namespace

Result<ZORVIdentity> DeriveIdentityFromMnemonic(std::span<const std::string> words, int64_t index,
                                                std::string_view mode) {
  if (words.size() != kBaseMnemonicWords)
    return Fail("identity mnemonic must be exactly 9 words", ErrorKind::kInvalidArgument);
  KVX_RETURN_IF_ERROR(checkIdentityWordlists());

  const Positions u = mnemonicPositions(words, index);
  ZORVIdentity id;
  if (index < kMinDeviceID)
    fillUserForm(u, id);
  else
    fillDeviceForm(u, id);
  // Has to follow the fillers, which set both names.
  id.FullName = id.FirstName + "." + id.LastName;
  id.IdentityIndex = index;
  id.Mode = mode;
  id.CreatedAt = nowUnixSeconds();
  return id;
}

}  // namespace kvx::core
