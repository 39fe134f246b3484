// NFKD normalisation of arbitrary bytes. Properties: normalising twice
// changes nothing; valid UTF-8 stays valid; a stray byte is kept and splits
// the text into parts normalised on their own; the character count never
// exceeds the byte count.

#include "fuzz/fuzz_input.h"
#include "pkg/shared/base/unicode.h"

using namespace kvx;

namespace {

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80             ? 1
                 : (b & 0xE0) == 0xC0 ? 2
                 : (b & 0xF0) == 0xE0 ? 3
                 : (b & 0xF8) == 0xF0 ? 4
                                      : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::AsText(data, size);
  const std::string once = NormalizeNFKD(in);
  fuzz::Check(NormalizeNFKD(once) == once, "NFKD is not stable");
  if (validUtf8(in)) fuzz::Check(validUtf8(once), "NFKD made invalid UTF-8");
  const std::string joined = std::string(in) + "\xff" + std::string(in);
  fuzz::Check(NormalizeNFKD(joined) == once + "\xff" + once,
              "a stray byte changed the normalisation around it");
  fuzz::Check(CountRunes(in) <= in.size(), "more characters than bytes");
  return 0;
}
