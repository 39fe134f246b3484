#pragma once
// Errors as values. An Error carries a message and a kind; wrapping keeps the
// inner kind so callers can still ask "was this a not-found?" after context
// has been added.
//
// Comments that describe an error text write a wrapped cause as
// "<context>: <cause>", e.g. "open <path>: <cause>", where <cause> is the
// message of the inner error (or the system's text for an errno).
//
// Result<T> and Status must be looked at: dropping one is a compile error.
// Where a failure really does not matter, say so with a (void) cast.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kvx {

enum class ErrorKind {
  kUnknown = 0,
  kInvalidArgument,
  kNotFound,
  kAlreadyExists,
  kPermissionDenied,
  kUnavailable,
  kInternal,
  kTooLarge,  // a value beyond a size limit
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kUnknown)
      : message_(std::move(message)), kind_(kind) {}

  // Returns an error reading "<context>: <cause>" with the inner kind.
  static Error Wrap(std::string_view context, const Error& inner) {
    std::string m;
    m.reserve(context.size() + 2 + inner.message_.size());
    m.append(context).append(": ").append(inner.message_);
    return Error(std::move(m), inner.kind_);
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind k) const { return kind_ == k; }

 private:
  friend void Wipe(Error& e);  // secret.h

  std::string message_;
  ErrorKind kind_;
};

// A value or an Error. Everything std::expected offers (has_value, value,
// error, operator bool, *, ->, value_or, ...) works unchanged; the class only
// adds [[nodiscard]].
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

// Success or an Error.
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kUnknown) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
// Returns an error reading "<context>: <cause>" with the inner kind.
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& inner) {
  return std::unexpected<Error>(Error::Wrap(context, inner));
}
inline Status Ok() { return {}; }

}  // namespace kvx

#define KVX_CONCAT_INNER_(a, b) a##b
#define KVX_CONCAT_(a, b) KVX_CONCAT_INNER_(a, b)

// KVX_RETURN_IF_ERROR(expr): returns the error of a Status/Result expression.
#define KVX_RETURN_IF_ERROR(expr)                                \
  do {                                                           \
    if (auto kvx_status_ = (expr); !kvx_status_.has_value())     \
      return std::unexpected<::kvx::Error>(kvx_status_.error()); \
  } while (0)

// KVX_ASSIGN_OR_RETURN(decl, expr): declares decl from a Result's value or
// returns its error unchanged.
#define KVX_ASSIGN_OR_RETURN(decl, expr) \
  KVX_ASSIGN_OR_RETURN_IMPL_(KVX_CONCAT_(kvx_result_, __LINE__), decl, expr)
#define KVX_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr)                                   \
  auto tmp = (expr);                                                                  \
  if (!tmp.has_value()) return std::unexpected<::kvx::Error>(std::move(tmp).error()); \
  decl = std::move(tmp).value()
