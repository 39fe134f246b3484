#include "cmd/kvx41/identity_flag.h"

#include <vector>

#include "cmd/kvx41/flags_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::cmd {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) fields.push_back(s.substr(start, i - start));
  }
  return fields;
}

}  // namespace

Status IdentityFlag::Set(std::string_view text) {
  const std::vector<std::string_view> fields = Fields(text);
  if (fields.size() != 2) {
    return Fail("identity must be in format: user <1-999> or device <1000-9999999>",
                ErrorKind::kInvalidArgument);
  }
  // The number is read before the type is looked at.
  const Result<int64_t> number = ParseDecimalText(fields[1]);
  if (!number.has_value()) {
    return Fail(Sprintf("invalid identity value: %s", std::string(fields[1]).c_str()),
                ErrorKind::kInvalidArgument);
  }
  const int64_t n = *number;
  if (fields[0] == "user") {
    if (n < 1 || n > 999) {
      return Fail("user identity must be between 1 and 999", ErrorKind::kInvalidArgument);
    }
  } else if (fields[0] == "device") {
    if (n < 1000 || n > 9999999) {
      return Fail("device identity must be between 1000 and 9999999", ErrorKind::kInvalidArgument);
    }
  } else {
    return Fail("identity type must be 'user' or 'device'", ErrorKind::kInvalidArgument);
  }
  Type = std::string(fields[0]);
  Value = n;
  return Ok();
}

std::string IdentityFlag::String() const {
  if (Type == "user") return Sprintf("user %03lld", static_cast<long long>(Value));
  return Sprintf("device %07lld", static_cast<long long>(Value));
}

}  // namespace kvx::cmd
