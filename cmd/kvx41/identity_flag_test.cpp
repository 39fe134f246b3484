/*
 * Tests IdentityFlag on its own, without an OptionSet: which texts Set accepts, the exact message
 * for each refusal, and how String pads the number. The table rows sit on both sides of each range
 * limit.
 */
#include "cmd/kvx41/identity_flag.h"

#include <gtest/gtest.h>

namespace kvx::cmd {
namespace {

// These texts spell out the limits, so a change to the core range constants must be repeated here
// and in the rows below.
constexpr const char* kFormat = "identity must be in format: user <1-999> or device <1000-9999999>";
constexpr const char* kUserRange = "user identity must be between 1 and 999";
constexpr const char* kDeviceRange = "device identity must be between 1000 and 9999999";
constexpr const char* kType = "identity type must be 'user' or 'device'";

TEST(IdentityFlagTest, SetAcceptsOrNamesTheProblem) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted as type/value
    const char* type = "";
    int64_t value = 0;
  };
  // "device 10000000" has eight digits and is one above the limit, so it gives a range error; the
  // twenty-digit number does not fit int64_t and fails earlier, as an invalid value.
  const Case cases[] = {
      {"user 1", nullptr, "user", 1},
      {"user 999", nullptr, "user", 999},
      {"user 007", nullptr, "user", 7},
      {"  device\t1000 ", nullptr, "device", 1000},
      {"device 9999999", nullptr, "device", 9999999},
      // Any Unicode white space separates, as in the verify command.
      {"user\u00a07", nullptr, "user", 7},
      {"\u3000device\u20031000\u2028", nullptr, "device", 1000},
      {"user 0", kUserRange},
      {"user 1000", kUserRange},
      {"user -5", kUserRange},
      {"device 999", kDeviceRange},
      {"device 10000000", kDeviceRange},
      {"user", kFormat},
      {"", kFormat},
      {"user 5 6", kFormat},
      {"admin 5", kType},
      {"User 5", kType},
      // The number is read before the type is looked at.
      {"admin five", "invalid identity value: five"},
      {"user 0x10", "invalid identity value: 0x10"},
      {"device 99999999999999999999", "invalid identity value: 99999999999999999999"},
  };
  for (const Case& c : cases) {
    // A new flag for each row lets the refusal branch check that Type is still empty.
    IdentityFlag flag;
    const Status st = flag.Set(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(st.has_value()) << c.text << ": " << st.error().message();
      EXPECT_EQ(flag.Type, c.type) << c.text;
      EXPECT_EQ(flag.Value, c.value) << c.text;
    } else {
      ASSERT_FALSE(st.has_value()) << c.text;
      EXPECT_EQ(st.error().message(), c.error) << c.text;
      EXPECT_EQ(flag.Type, "") << c.text;  // nothing taken from a refused value
    }
  }
}

TEST(IdentityFlagTest, RefusedValueKeepsThePreviousOne) {
  IdentityFlag flag;
  ASSERT_TRUE(flag.Set("user 5").has_value());
  // "device 5" has a known type and a readable number and fails only at the range check, the last
  // step before storing.
  EXPECT_FALSE(flag.Set("device 5").has_value());
  EXPECT_EQ(flag.String(), "user 005");
}

TEST(IdentityFlagTest, StringPadsByType) {
  IdentityFlag user;
  user.Type = "user";
  user.Value = 7;
  IdentityFlag device;
  device.Type = "device";
  device.Value = 1000;
  EXPECT_EQ(user.String(), "user 007");
  EXPECT_EQ(device.String(), "device 0001000");
  // With no type set, String takes the device form and pads the zero to seven digits.
  EXPECT_EQ(IdentityFlag{}.String(), "device 0000000");
}

}  // namespace
}  // namespace kvx::cmd
