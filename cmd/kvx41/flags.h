#pragma once
// A small command-line option parser. Options are declared with a name, a
// help text and the variable they fill, then one call to Parse reads them:
//
//   -name value   --name value   -name=value   --name=value
//   -flag  --flag  -flag=true  -flag=false       (boolean options only)
//
// Parsing stops at the first argument that is not an option (a lone "-"
// counts as one) or after "--", which is consumed; the rest stays for the
// caller. "-help" and "-h" (with one or two dashes) ask for the option list
// unless an option of that name was declared.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/shared/base/error.h"

namespace kvx::cmd {

// The value of an option of a kind the parser does not know. Set receives
// the option's text; its error text is shown to the user inside the parser's
// error line. String shows the current value.
class OptionValue {
 public:
  virtual ~OptionValue() = default;
  virtual Status Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
};

class OptionSet {
 public:
  // program is the name shown at the head of the option list.
  explicit OptionSet(std::string program);

  // Declare options. Each stores the default into *target at once; the
  // target must outlive the OptionSet. Names must be unique and non-empty.
  void Text(std::string* target, std::string name, std::string def, std::string help);
  // Decimal, or with a 0x, 0o or 0b prefix, optionally signed.
  void Int(int64_t* target, std::string name, int64_t def, std::string help);
  // Takes no value, or "=" with 1/0, t/f, true/false (also T/F, TRUE/FALSE,
  // True/False).
  void Bool(bool* target, std::string name, bool def, std::string help);
  // Decimal numbers with units ns, us (or µs), ms, s, m, h, chained ("1h30m",
  // "1.5h"); "0" alone is allowed.
  void Duration(std::chrono::nanoseconds* target, std::string name, std::chrono::nanoseconds def,
                std::string help);
  // An option whose text goes to target->Set.
  void Custom(OptionValue* target, std::string name, std::string help);

  enum class Outcome {
    kParsed,  // all options read; Remaining() holds the rest
    kHelp,    // "-help" or "-h" met: show Usage(), not an error
    kError,   // Error() names the option and the problem
  };

  // Reads the options from args (the program name excluded). Options given
  // more than once keep the last value. May be called once.
  Outcome Parse(std::span<const std::string> args);

  // The arguments after the options (after a successful Parse).
  const std::vector<std::string>& Remaining() const { return remaining_; }
  // The error line of the last failed Parse, without a line end.
  const std::string& Error() const { return error_; }
  // The list of options in declaration order, each as "  -name type" and an
  // indented help line with the default when it is not the zero value.
  std::string Usage() const;

 private:
  struct Option {
    std::string name;
    std::string help;
    std::string type_name;  // "" for boolean options
    std::string default_text;
    bool is_bool = false;
    std::function<Status(std::string_view)> set;
  };

  void Declare(Option option);
  const Option* Find(std::string_view name) const;

  std::string program_;
  std::vector<Option> options_;
  std::vector<std::string> remaining_;
  std::string error_;
};

}  // namespace kvx::cmd
