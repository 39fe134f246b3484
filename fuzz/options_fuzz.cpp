// The option parser with the program's own options, and its value parsers.
// Properties: a failed parse names a problem; a successful one leaves a
// tail of the arguments; durations written out read back to the same value.

#include "cmd/kvx41/flags_internal.h"
#include "cmd/kvx41/options.h"
#include "fuzz/fuzz_input.h"
#include "pkg/shared/base/text.h"

using namespace kvx;
using namespace kvx::cmd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = fuzz::SplitAtNul(fuzz::AsText(data, size));
  {
    OptionSet set("kvx41");
    Options opts;
    DeclareOptions(set, opts);
    switch (set.Parse(args)) {
      case OptionSet::Outcome::kError:
        fuzz::Check(!set.Error().empty(), "parse failed without an error line");
        break;
      case OptionSet::Outcome::kParsed: {
        const auto& rest = set.Remaining();
        fuzz::Check(rest.size() <= args.size(), "more arguments left than given");
        fuzz::Check(std::equal(rest.rbegin(), rest.rend(), args.rbegin()),
                    "remaining arguments are not a tail of the input");
        break;
      }
      case OptionSet::Outcome::kHelp:
        break;
    }
    (void)set.Usage();
  }

  for (const std::string& a : args) {
    (void)ParseIntText(a);
    (void)ParseBoolText(a);
    (void)Quote(a);
    if (auto d = ParseDurationText(a)) {
      auto back = ParseDurationText(FormatDuration(*d));
      fuzz::Check(back.has_value() && *back == *d, "a written duration reads back differently");
    }
  }
  return 0;
}
