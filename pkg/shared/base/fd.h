#pragma once
// Ownership of a file descriptor.

namespace kvx {

// Closes a file descriptor when the scope ends. Not copyable.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  // The descriptor, negative when there is none.
  int get() const { return fd_; }
  // Closes now and returns the close's errno (0 on success).
  int close();
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace kvx
