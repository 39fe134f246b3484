/*
 * Turns the text of the identity option into a type and a number. Set splits the text, reads the
 * number, then checks type and range, and stores both members only at the end, so a failure at any
 * step leaves the earlier identity whole. The limits in messages and checks come from the same
 * core constants.
 */
#include "cmd/kvx41/identity_flag.h"

#include <vector>

#include "cmd/kvx41/flags_internal.h"
#include "internal/kvx41/core/identity.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::cmd {
namespace {

// "<kind> identity must be between <min> and <max>".
Error outOfRange(const char* kind, int64_t min, int64_t max) {
  // The casts make the arguments match %lld, since int64_t is plain long on some platforms.
  return Error(Sprintf("%s identity must be between %lld and %lld", kind,
                       static_cast<long long>(min), static_cast<long long>(max)),
               ErrorKind::kInvalidArgument);
}

}  // namespace

std::string IdentityFormat() {
  return Sprintf(
      "user <%lld-%lld> or device <%lld-%lld>", static_cast<long long>(core::kMinUserIndex),
      static_cast<long long>(core::kMaxUserIndex), static_cast<long long>(core::kMinDeviceID),
      static_cast<long long>(core::kMaxDeviceID));
}

Status IdentityFlag::Set(std::string_view text) {
  const std::vector<std::string_view> fields = SplitWords(text);
  if (fields.size() != 2) {
    return Fail("identity must be in format: " + IdentityFormat(), ErrorKind::kInvalidArgument);
  }
  // The number is read before the type is looked at.
  const Result<int64_t> number = ParseDecimalText(fields[1]);
  // Also taken when the digits overflow int64_t, so a far too large number is reported as invalid,
  // not as out of range.
  if (!number.has_value()) {
    return Fail(Sprintf("invalid identity value: %s", std::string(fields[1]).c_str()),
                ErrorKind::kInvalidArgument);
  }
  const int64_t n = *number;
  // The comparison is case-sensitive: "User" is refused.
  if (fields[0] == "user") {
    if (n < core::kMinUserIndex || n > core::kMaxUserIndex) {
      return std::unexpected(outOfRange("user", core::kMinUserIndex, core::kMaxUserIndex));
    }
  } else if (fields[0] == "device") {
    if (n < core::kMinDeviceID || n > core::kMaxDeviceID) {
      return std::unexpected(outOfRange("device", core::kMinDeviceID, core::kMaxDeviceID));
    }
  } else {
    return Fail("identity type must be 'user' or 'device'", ErrorKind::kInvalidArgument);
  }
  Type = std::string(fields[0]);
  Value = n;
  return Ok();
}

std::string IdentityFlag::String() const {
  // The width is a minimum filled with zeros: 7 becomes "user 007".
  if (Type == "user") return Sprintf("user %03lld", static_cast<long long>(Value));
  return Sprintf("device %07lld", static_cast<long long>(Value));
}

}  // namespace kvx::cmd
