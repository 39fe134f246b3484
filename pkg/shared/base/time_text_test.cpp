#include "pkg/shared/base/time_text.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kvx {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Sets the process's time zone for one test and puts the earlier one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2026-12-15T10:20:30Z plus a number of nanoseconds.
system_clock::time_point at(int64_t nanos) {
  return system_clock::time_point(seconds(1797330030)) +
         std::chrono::duration_cast<system_clock::duration>(nanoseconds(nanos));
}

TEST(TimeText, LocalTextWithAndWithoutTheFraction) {
  struct Case {
    const char* tz;
    int64_t nanos;
    std::string whole;
    std::string nano;
  };
  const Case cases[] = {
      {"UTC0", 0, "2026-12-15T10:20:30Z", "2026-12-15T10:20:30Z"},
      {"UTC0", 500000000, "2026-12-15T10:20:30Z", "2026-12-15T10:20:30.5Z"},
      {"UTC0", 1, "2026-12-15T10:20:30Z", "2026-12-15T10:20:30.000000001Z"},
      {"CET-1", 250000000, "2026-12-15T11:20:30+01:00", "2026-12-15T11:20:30.25+01:00"},
      // Half-hour zones west of Greenwich (POSIX counts west as positive).
      {"NST3:30", 123456789, "2026-12-15T06:50:30-03:30", "2026-12-15T06:50:30.123456789-03:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.nanos));
    const ZoneScope zone(c.tz);
    EXPECT_EQ(Rfc3339Local(at(c.nanos)), c.whole);
    EXPECT_EQ(Rfc3339NanoLocal(at(c.nanos)), c.nano);
  }
}

// Before the epoch the nanoseconds still count forward from a whole second.
TEST(TimeText, SplitKeepsTheNanosecondsNonNegative) {
  const auto minus_half = system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(nanoseconds(-500000000)));
  const EpochSplit sp = SplitEpoch(minus_half);
  EXPECT_EQ(sp.secs, -1);
  EXPECT_EQ(sp.nanos, 500000000);
  const ZoneScope zone("UTC0");
  EXPECT_EQ(Rfc3339NanoLocal(minus_half), "1969-12-31T23:59:59.5Z");
}

}  // namespace
}  // namespace kvx
