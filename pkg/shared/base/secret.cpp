#include "pkg/shared/base/secret.h"

#include <openssl/crypto.h>

namespace kvx {

void Wipe(void* p, size_t n) {
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

void Wipe(std::string& s) {
  // The whole capacity: a shorter value may have left bytes of a longer one.
  Wipe(s.data(), s.capacity());
  s.clear();
}

void Wipe(Bytes& b) {
  Wipe(b.data(), b.capacity());
  b.clear();
}

void Wipe(std::vector<std::string>& v) {
  for (std::string& s : v) Wipe(s);
  v.clear();
}

void Wipe(Error& e) { Wipe(e.message_); }

}  // namespace kvx
