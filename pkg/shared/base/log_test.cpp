/*
 * Checks the log's output as it arrives on standard error, with the stamp matched by pattern since
 * the time varies.
 */
#include "pkg/shared/base/log.h"

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace kvx {
namespace {

// Runs fn and returns what it wrote to standard error (the descriptor).
template <typename Fn>
std::string captureStderr(Fn fn) {
  testing::internal::CaptureStderr();
  // Logf bypasses stdio, so the capture has to redirect the descriptor itself.
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST(LogfTest, PrefixesDateTimeAndEndsEachLineOnce) {
  const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
  struct Case {
    const char* name;
    std::string out;
    std::string want;  // regex for the text after the stamp
  };
  // The captures run while this array is built; the loop only compares.
  const Case cases[] = {
      {"no newline", captureStderr([] { Logf("hello %d", 5); }), "hello 5\n"},
      {"own newline", captureStderr([] { Logf("done\n"); }), "done\n"},
      {"empty", captureStderr([] { Logf("%s", ""); }), "\n"},
      {"inner newline kept", captureStderr([] { Logf("a\nb"); }), "a\nb\n"},
  };
  for (const Case& c : cases) {
    // regex_match must cover the whole output, so a doubled newline or a second stamp would fail.
    EXPECT_TRUE(std::regex_match(c.out, std::regex(stamp + c.want))) << c.name << ": " << c.out;
  }
}

TEST(FatalfDeathTest, LogsThenExitsWithStatusOne) {
  // The death test runs Fatalf in a child process, which leaves the test runner alive.
  EXPECT_EXIT(Fatalf("broken: %s", "disk"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} broken: disk\n$");
}

}  // namespace
}  // namespace kvx
