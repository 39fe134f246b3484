/*
 * Formats clock instants as local RFC 3339 text. Both public formatters end in localText, which
 * adds the zone offset; the nanosecond one first splits the instant into whole seconds and a
 * fraction, so that the fraction can be placed between the seconds and the zone.
 */
#include "pkg/shared/base/time_text.h"

#include "pkg/shared/base/format.h"

namespace kvx {
namespace {

// "<date>T<time><fraction><zone>" for secs in the local time zone.
std::string localText(std::time_t secs, const std::string& fraction) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = std::string(buf) + fraction;
  const long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  const long a = off < 0 ? -off : off;
  // For an offset of -12600 seconds, a is 12600: 12600 / 3600 = 3 and 1800 / 60 = 30, giving
  // "-03:30". Working on the absolute value keeps minus signs out of both fields.
  return out + Sprintf("%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
}

}  // namespace

std::string Rfc3339Local(std::chrono::system_clock::time_point t) {
  return localText(std::chrono::system_clock::to_time_t(t), "");
}

std::string Rfc3339NanoLocal(std::chrono::system_clock::time_point t) {
  const EpochSplit sp = SplitEpoch(t);
  return localText(sp.secs, SecondFraction(sp.nanos));
}

EpochSplit SplitEpoch(std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t s = ns / 1000000000;
  int64_t n = ns % 1000000000;
  // Division truncates toward zero, so instants before the epoch can leave a negative remainder.
  // For -1.25 s, s = -1 and n = -250000000 become s = -2 and n = 750000000.
  if (n < 0) {
    n += 1000000000;
    --s;
  }
  return {static_cast<std::time_t>(s), static_cast<long>(n)};
}

std::string SecondFraction(long nanos) {
  // Without this return, stripping the zeros below would leave a lone ".".
  if (nanos == 0) return "";
  // Padding to nine digits keeps the place value: 5 gives ".000000005", and 250000000 gives
  // ".250000000", cut to ".25".
  std::string f = Sprintf(".%09ld", nanos);
  while (f.back() == '0') f.pop_back();
  return f;
}

}  // namespace kvx
