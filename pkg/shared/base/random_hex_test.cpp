#include "pkg/shared/base/random_hex.h"

#include <set>

#include <gtest/gtest.h>

namespace kvx {
namespace {

// Every value is 64 lower-case hexadecimal digits, and values do not repeat.
TEST(RandomHex, SixtyFourLowerCaseDigitsThatDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto v = RandomHex32();
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->size(), 64u);
    EXPECT_EQ(v->find_first_not_of("0123456789abcdef"), std::string::npos) << *v;
    EXPECT_TRUE(seen.insert(*v).second) << *v;
  }
}

}  // namespace
}  // namespace kvx
