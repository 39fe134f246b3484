/*
 * Checks the option parser at two levels: whole command lines read through an OptionSet, and the
 * text parsers and duration formatter called directly. Most tests walk a table of rows, and each
 * command-line row builds a new Fixture because a set is parsed once and its targets keep what was
 * stored. The last tests run DeclareOptions on the program's real Options, covering defaults, list
 * order and the path of an identity error into the parser's error line.
 */
#include "cmd/kvx41/flags.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/kvx41/flags_internal.h"
#include "cmd/kvx41/options.h"

namespace kvx::cmd {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A custom kind that refuses the text "bad".
struct Picky : OptionValue {
  // Written only when Set accepts, so a refused "bad" leaves the earlier text in place.
  std::string text;
  Status Set(std::string_view t) override {
    if (t == "bad") return Fail("picky says no");
    text = t;
    return Ok();
  }
  std::string String() const override { return text; }
};

// One option of every kind.
struct Fixture {
  // The targets stand before set, so they are destroyed after it, as OptionSet requires of the
  // variables it points to.
  std::string name;
  int64_t n = 0;
  bool v = false;
  nanoseconds d{0};
  Picky c;
  OptionSet set{"prog"};

  // Each declaration stores its default at once, so after construction n is 3 and d is five
  // seconds, not the zeros of the member initialisers. The set holds addresses of this object's
  // members, so a copied Fixture would still fill the original.
  Fixture() {
    set.Text(&name, "name", "anon", "a name");
    set.Int(&n, "n", 3, "a number");
    set.Bool(&v, "v", false, "verbose");
    set.Duration(&d, "d", seconds(5), "a wait");
    set.Custom(&c, "c", "a picky value");
  }
  // Taking the vector by value lets a test pass a braced list; it lives until Parse has returned.
  OptionSet::Outcome Parse(std::vector<std::string> args) { return set.Parse(args); }
};

TEST(OptionSetTest, ReadsValuesInEveryForm) {
  // The member defaults repeat those declared by Fixture, so a row names only what its arguments
  // change and the loop still checks that every other option kept its default.
  struct Case {
    std::vector<std::string> args;
    std::string name = "anon";
    int64_t n = 3;
    bool v = false;
    nanoseconds d = seconds(5);
    std::vector<std::string> rest = {};
  };
  const Case cases[] = {
      {.args = {}},
      {.args = {"-name", "x", "cmd"}, .name = "x", .rest = {"cmd"}},
      {.args = {"--name=x"}, .name = "x"},
      {.args = {"-name=a=b"}, .name = "a=b"},
      {.args = {"--name="}, .name = ""},
      // A value taken from the next argument may start with a dash.
      {.args = {"--name", "-v"}, .name = "-v"},
      {.args = {"-n", "1", "-n", "2"}, .n = 2},
      {.args = {"-v"}, .v = true},
      {.args = {"--v"}, .v = true},
      // A boolean never takes the next argument as its value.
      {.args = {"-v", "false"}, .v = true, .rest = {"false"}},
      {.args = {"-d", "1h30m"}, .d = minutes(90)},
      {.args = {"-d=0"}, .d = nanoseconds(0)},
      // Parsing stops at the first non-option, at a lone "-" and after "--".
      {.args = {"-v", "wallet", "-n", "5"}, .v = true, .rest = {"wallet", "-n", "5"}},
      {.args = {"-", "-v"}, .rest = {"-", "-v"}},
      {.args = {"--", "-v"}, .rest = {"-v"}},
      {.args = {"--", "--"}, .rest = {"--"}},
      {.args = {"-n=7", "--", "--help"}, .n = 7, .rest = {"--help"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    const std::string label = ::testing::PrintToString(c.args);
    // A failed parse ends the test here, since the values compared below would mean nothing; the
    // label tells which row it was.
    ASSERT_EQ(f.Parse(c.args), OptionSet::Outcome::kParsed) << label << ": " << f.set.Error();
    EXPECT_EQ(f.name, c.name) << label;
    EXPECT_EQ(f.n, c.n) << label;
    EXPECT_EQ(f.v, c.v) << label;
    EXPECT_EQ(f.d, c.d) << label;
    EXPECT_EQ(f.set.Remaining(), c.rest) << label;
  }
}

TEST(OptionSetTest, HelpRequestIsNotAnError) {
  // The row "-help=1" shows that an attached value does not matter, and the last row that help is
  // still recognised after another option has been read.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-help"}, {"--help"}, {"-h"}, {"--h"}, {"-help=1"}, {"-v", "-help"}}) {
    Fixture f;
    EXPECT_EQ(f.Parse(args), OptionSet::Outcome::kHelp) << ::testing::PrintToString(args);
  }
}

TEST(OptionSetTest, ErrorsNameTheOptionAndValue) {
  struct Case {
    std::vector<std::string> args;
    // Compared as the whole text. The option is named with one dash even when two were typed, so
    // "--nope=1" reports -nope, while a syntax error quotes the argument as given.
    std::string error;
  };
  // The out-of-range row uses 2^63, one more than the largest int64_t. In the duration rows the
  // reason itself quotes the text, which is why "90" appears twice in one line.
  const Case cases[] = {
      {{"-nope"}, "option provided but not declared: -nope"},
      {{"--nope=1", "-v"}, "option provided but not declared: -nope"},
      {{"-name"}, "option needs a value: -name"},
      {{"-v", "--d"}, "option needs a value: -d"},
      {{"---name=x"}, "bad option syntax: ---name=x"},
      {{"-=x"}, "bad option syntax: -=x"},
      {{"-v=yes"}, "invalid value \"yes\" for option -v: invalid syntax"},
      {{"-n", "ten"}, "invalid value \"ten\" for option -n: invalid syntax"},
      {{"-n", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for option -n: value out of range"},
      {{"-d", "90"}, "invalid value \"90\" for option -d: missing unit in duration \"90\""},
      {{"-d=5x"}, "invalid value \"5x\" for option -d: unknown unit \"x\" in duration \"5x\""},
      {{"-c", "bad"}, "invalid value \"bad\" for option -c: picky says no"},
  };
  for (const Case& c : cases) {
    Fixture f;
    EXPECT_EQ(f.Parse(c.args), OptionSet::Outcome::kError) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.set.Error(), c.error);
  }
}

TEST(OptionValuesTest, BooleanForms) {
  // Comparing the result with a plain bool fails on an error as well as on the wrong value, so no
  // separate has_value check is needed.
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    EXPECT_EQ(ParseBoolText(t), true) << t;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    EXPECT_EQ(ParseBoolText(f), false) << f;
  }
  // Only the listed spellings count: mixed case such as "tRUE" is refused, and leading blanks are
  // not trimmed.
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) {
    EXPECT_FALSE(ParseBoolText(bad).has_value()) << bad;
  }
}

TEST(OptionValuesTest, IntegerForms) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;  // nothing: refused
  };
  // "007" gives 7 because a bare leading zero does not mean octal; "0o17" is 8 + 7 = 15. The
  // smallest value has a magnitude one above INT64_MAX, so a parser that range-checks the digits
  // before applying the sign would wrongly refuse it.
  const Case cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"007", 7},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"0b2", std::nullopt},
      {"0o8", std::nullopt},
      {"12a", std::nullopt},
      {"1_000", std::nullopt},
      {" 1", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<int64_t> got = ParseIntText(c.text);
    if (c.want.has_value()) {
      EXPECT_EQ(got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
  // Identity numbers are plain decimal.
  EXPECT_EQ(ParseDecimalText("007"), 7);
  // ParseIntText would read this as 16; here the "x" makes it invalid.
  EXPECT_FALSE(ParseDecimalText("0x10").has_value());
}

TEST(OptionValuesTest, DurationForms) {
  struct Case {
    const char* text;
    std::optional<nanoseconds> want;
  };
  // Units may repeat and add up, so "1h1h" is two hours, but a sign is allowed only at the front.
  // Both code points for the micro sign are accepted, U+00B5 and U+03BC. The longest row is
  // exactly INT64_MAX nanoseconds, and 3000000h, about 1.08e19 ns, exceeds it.
  const Case cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"1h30m", minutes(90)},
      {"1.5h", minutes(90)},
      {"1m0.5s", milliseconds(60500)},
      {".5s", milliseconds(500)},
      {"300ms", milliseconds(300)},
      {"2us", microseconds(2)},
      {"2\u00b5s", microseconds(2)},
      {"2\u03bcs", microseconds(2)},
      {"15ns", nanoseconds(15)},
      {"-1s", seconds(-1)},
      {"+2h", hours(2)},
      {"1h1h", hours(2)},
      {"2562047h47m16.854775807s", nanoseconds(INT64_MAX)},
      {"", std::nullopt},
      {"1", std::nullopt},
      {"h", std::nullopt},
      {".s", std::nullopt},
      {"1x", std::nullopt},
      {"1h-5m", std::nullopt},
      {"1 h", std::nullopt},
      {"3000000h", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<nanoseconds> got = ParseDurationText(c.text);
    if (c.want.has_value()) {
      EXPECT_EQ(got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}

TEST(OptionValuesTest, DurationTextRoundTrips) {
  struct Case {
    nanoseconds d;
    const char* text;
  };
  // From one minute up the smaller units are written even when zero, as in "1h0m0s"; below one
  // second a single smaller unit is used. Microseconds are written with U+00B5.
  const Case cases[] = {
      {nanoseconds(0), "0s"},       {hours(1), "1h0m0s"},         {seconds(90), "1m30s"},
      {milliseconds(1500), "1.5s"}, {milliseconds(250), "250ms"}, {microseconds(3), "3\u00b5s"},
      {nanoseconds(7), "7ns"},      {-seconds(2), "-2s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.text);
    EXPECT_EQ(ParseDurationText(c.text), c.d) << c.text;
  }
}

TEST(OptionSetTest, UsageListsOptionsInDeclarationOrderWithDefaults) {
  Fixture f;
  // The whole text is compared, spaces and tabs included. No default is shown for v, whose default
  // is false, nor for c, whose String is empty.
  EXPECT_EQ(f.set.Usage(),
            "Usage of prog:\n"
            "  -name string\n    \ta name (default \"anon\")\n"
            "  -n int\n    \ta number (default 3)\n"
            "  -v\n    \tverbose\n"
            "  -d duration\n    \ta wait (default 5s)\n"
            "  -c value\n    \ta picky value\n");
}

TEST(KvxOptionsTest, DefaultsAndListOfTheProgram) {
  Options opts;
  OptionSet set("kvx41");
  // The checks that follow need no Parse, because declaring already stores the defaults.
  DeclareOptions(set, opts);
  EXPECT_EQ(opts.mode, "kvx41");
  EXPECT_EQ(opts.verify_interval, hours(1));
  EXPECT_EQ(opts.identity.Type, "");

  const std::string usage = set.Usage();
  // Boolean options have no type word, so their items end in a line break, which also keeps "-dev"
  // from matching the start of a longer name.
  const char* in_order[] = {"-mode string",
                            "-identity value",
                            "-words int",
                            "-passphrase string",
                            "-stretch int",
                            "-debug\n",
                            "-web string",
                            "-trust-proxy\n",
                            "-external-url string",
                            "-listen string",
                            "-version\n",
                            "-dev\n",
                            "-verify-interval duration"};
  // Each search starts where the previous item was found, so an item that exists only earlier in
  // the text counts as missing.
  size_t at = 0;
  for (const char* item : in_order) {
    const size_t pos = usage.find(item, at);
    ASSERT_NE(pos, std::string::npos) << item << " missing or out of order";
    at = pos;
  }
  // The line break right after the address shows that an empty default adds no "(default ...)"
  // suffix.
  EXPECT_NE(usage.find("e.g., https://kvx.example.com\n"), std::string::npos);
  EXPECT_NE(usage.find("(default 1h0m0s)"), std::string::npos);
}

TEST(KvxOptionsTest, IdentityFailureBecomesAnOptionError) {
  Options opts;
  OptionSet set("kvx41");
  DeclareOptions(set, opts);
  // "admin 5" is a single argument, as a shell passes a quoted value. Its number is valid, so the
  // failure comes from the type check.
  const std::vector<std::string> args = {"--identity", "admin 5", "wallet"};
  ASSERT_EQ(set.Parse(args), OptionSet::Outcome::kError);
  EXPECT_EQ(set.Error(),
            "invalid value \"admin 5\" for option -identity: identity type must be 'user' or "
            "'device'");
}

}  // namespace
}  // namespace kvx::cmd
