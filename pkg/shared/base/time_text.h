#pragma once
// Instants as RFC 3339 text in the local time zone.

#include <chrono>
#include <ctime>
#include <string>

namespace kvx {

// RFC 3339 text of t in the local time zone, whole seconds (any fraction is
// dropped): "2026-12-15T12:00:00+01:00", with "Z" for UTC.
std::string Rfc3339Local(std::chrono::system_clock::time_point t);

// Like Rfc3339Local with the fraction of the second after the seconds, its
// trailing zeros dropped and left out when it is zero:
// "2026-12-15T12:00:00.25+01:00", "2026-12-15T12:00:00Z".
std::string Rfc3339NanoLocal(std::chrono::system_clock::time_point t);

// t as whole seconds since the epoch and the nanoseconds after them
// (0 to 999999999, also before the epoch).
struct EpochSplit {
  std::time_t secs;
  long nanos;
};
EpochSplit SplitEpoch(std::chrono::system_clock::time_point t);

// The fraction of a second as Rfc3339NanoLocal writes it: "." and up to nine
// digits without trailing zeros (".25", ".000000001"), "" for 0.
std::string SecondFraction(long nanos);

}  // namespace kvx
