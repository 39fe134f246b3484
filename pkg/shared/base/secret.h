#pragma once
// Wiping of memory that held secrets (master secrets, passphrases, peppers,
// derived keys, plaintext). Uses OPENSSL_cleanse so the compiler cannot
// drop the writes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/shared/base/error.h"

namespace kvx {

using Bytes = std::vector<uint8_t>;

// Overwrites n bytes at p with zeros. p may be null when n is 0.
void Wipe(void* p, size_t n);
// Overwrites the whole capacity of s with zeros and clears it.
void Wipe(std::string& s);
// Overwrites the whole capacity of b with zeros and clears it.
void Wipe(Bytes& b);
// Wipes every text of v and clears it.
void Wipe(std::vector<std::string>& v);
// Wipes the message of e, for a message that quotes typed text.
void Wipe(Error& e);

// An allocator that wipes memory before giving it back, for containers
// whose growth would otherwise leave copies of a secret in freed memory
// (a network read buffer, a body being received, an answer being built).
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    Wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A text whose every buffer is wiped when given back.
using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Owns a secret value and wipes it when it goes out of scope, on every path.
// Not copyable; movable (the moved-from object is left empty).
template <typename T>
class Secret {
 public:
  Secret() = default;
  explicit Secret(T v) : v_(std::move(v)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& o) noexcept : v_(std::move(o.v_)) { Wipe(o.v_); }
  Secret& operator=(Secret&& o) noexcept {
    if (this != &o) {
      Wipe(v_);
      v_ = std::move(o.v_);
      Wipe(o.v_);
    }
    return *this;
  }
  ~Secret() { Wipe(v_); }

  T& get() { return v_; }
  const T& get() const { return v_; }
  T* operator->() { return &v_; }
  const T* operator->() const { return &v_; }

 private:
  T v_{};
};

using SecretString = Secret<std::string>;
using SecretBytes = Secret<Bytes>;
using SecretWords = Secret<std::vector<std::string>>;

// Runs a wipe of the referenced buffer when the scope ends.
template <typename T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& v) : v_(v) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { Wipe(v_); }

 private:
  T& v_;
};

}  // namespace kvx
