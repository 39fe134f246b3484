#pragma once
// The value of the -identity option: "user <1-999>" or
// "device <1000-9999999>", given as one argument.

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/kvx41/flags.h"

namespace kvx::cmd {

// "user <1-999> or device <1000-9999999>": the accepted forms, for help and
// error texts.
std::string IdentityFormat();

struct IdentityFlag : OptionValue {
  // "user" or "device" once set, empty before.
  std::string Type;
  // The user index or device ID.
  int64_t Value = 0;

  // Splits the text at runs of white space into exactly two fields, reads the
  // second as a decimal number, then checks the type and its range. On error
  // Type and Value are left unchanged and the error text says what is wrong.
  Status Set(std::string_view text) override;
  // "user %03d" for a user, otherwise "device %07d" (also when unset).
  std::string String() const override;
};

}  // namespace kvx::cmd
