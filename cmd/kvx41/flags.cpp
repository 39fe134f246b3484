/*
 * Holds a program's declared options and applies command-line arguments to them. Each typed
 * declaration stores the default in the caller's variable at once and records a setter that parses
 * text into that same variable; Parse looks options up by name and runs their setters, and Usage
 * prints the same records. Declare everything before parsing, and keep the target variables alive
 * as long as the set may parse, since the setters hold plain pointers to them.
 */
#include "cmd/kvx41/flags.h"

#include <cstdlib>
#include <utility>

#include "cmd/kvx41/flags_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/text.h"

namespace kvx::cmd {

OptionSet::OptionSet(std::string program) : program_(std::move(program)) {}

// Declaration order is also the order in which Usage lists the options.
void OptionSet::Declare(Option option) {
  // Declarations are fixed in code: a clash is a programming error.
  if (option.name.empty() || Find(option.name) != nullptr) std::abort();
  options_.push_back(std::move(option));
}

// The match is exact and case-sensitive. The pointer leads into options_, so do not keep it across
// a later Declare.
const OptionSet::Option* OptionSet::Find(std::string_view name) const {
  for (const Option& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

void OptionSet::Text(std::string* target, std::string name, std::string def, std::string help) {
  *target = def;
  Declare({.name = std::move(name),
           .help = std::move(help),
           .type_name = "string",
           .default_text = def.empty() ? "" : Quote(def),
           .set = [target](std::string_view v) -> Status {
             // Copies the text, so the target does not depend on the argument list afterwards.
             target->assign(v);
             return Ok();
           }});
}

// A default of 0 is left out of the usage text. Values go through ParseIntText, so "0x1F" sets 31.
void OptionSet::Int(int64_t* target, std::string name, int64_t def, std::string help) {
  *target = def;
  Declare({.name = std::move(name),
           .help = std::move(help),
           .type_name = "int",
           .default_text = def == 0 ? "" : std::to_string(def),
           .set = [target](std::string_view v) -> Status {
             KVX_ASSIGN_OR_RETURN(*target, ParseIntText(v));
             return Ok();
           }});
}

// The empty type name keeps Usage from promising a value, and is_bool lets Parse accept the bare
// option as true.
void OptionSet::Bool(bool* target, std::string name, bool def, std::string help) {
  *target = def;
  Declare({.name = std::move(name),
           .help = std::move(help),
           .type_name = "",
           .default_text = def ? "true" : "",
           .is_bool = true,
           .set = [target](std::string_view v) -> Status {
             KVX_ASSIGN_OR_RETURN(*target, ParseBoolText(v));
             return Ok();
           }});
}

void OptionSet::Duration(std::chrono::nanoseconds* target, std::string name,
                         std::chrono::nanoseconds def, std::string help) {
  *target = def;
  Declare({.name = std::move(name),
           .help = std::move(help),
           .type_name = "duration",
           .default_text = def.count() == 0 ? "" : FormatDuration(def),
           .set = [target](std::string_view v) -> Status {
             KVX_ASSIGN_OR_RETURN(*target, ParseDurationText(v));
             return Ok();
           }});
}

// No default is stored or shown here: the target keeps whatever it held, and its own Set decides
// what text is valid.
void OptionSet::Custom(OptionValue* target, std::string name, std::string help) {
  Declare({.name = std::move(name),
           .help = std::move(help),
           .type_name = "value",
           .default_text = "",
           .set = [target](std::string_view v) { return target->Set(v); }});
}

// Works from left to right and applies each value at once, so options before a bad one have
// already changed their targets when kError is returned. The remaining arguments are updated only
// on kParsed.
OptionSet::Outcome OptionSet::Parse(std::span<const std::string> args) {
  const auto fail = [this](std::string message) {
    error_ = std::move(message);
    return Outcome::kError;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option, or a lone "-"
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Rejects forms such as "---x" and "-=x", which have no usable name.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(Sprintf("bad option syntax: %s", arg.c_str()));
    }
    // Step past the option now, so that args[i] below is its possible value.
    ++i;

    std::string_view value;
    bool has_value = false;
    // Only the first '=' splits: "-a=b=c" has the value "b=c", and "-a=" passes an explicit empty
    // value.
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const std::string name_text(name);
    const Option* option = Find(name);
    if (option == nullptr) {
      // Reached only when the program declared no option of that name itself.
      if (name == "help" || name == "h") return Outcome::kHelp;
      return fail(Sprintf("option provided but not declared: -%s", name_text.c_str()));
    }
    // A boolean does not take the next argument: in "-debug false", the word "false" is the first
    // non-option and ends parsing. Turning one off needs "-debug=false".
    if (option->is_bool && !has_value) {
      value = "true";
      has_value = true;
    }
    if (!has_value) {
      if (i >= args.size()) return fail(Sprintf("option needs a value: -%s", name_text.c_str()));
      // Taken as it stands even if it starts with a dash, so "-n -5" passes "-5".
      value = args[i++];
    }
    if (Status st = option->set(value); !st.has_value()) {
      return fail(Sprintf("invalid value %s for option -%s: %s", Quote(value).c_str(),
                          name_text.c_str(), st.error().message().c_str()));
    }
  }
  // Keeps everything from the stopping point on, including later words that look like options:
  // "-a=1 cmd -b" leaves "cmd" and "-b".
  remaining_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kParsed;
}

std::string OptionSet::Usage() const {
  std::string out = Sprintf("Usage of %s:\n", program_.c_str());
  for (const Option& o : options_) {
    out += "  -" + o.name;
    if (!o.type_name.empty()) out += " " + o.type_name;
    out += "\n    \t" + o.help;
    if (!o.default_text.empty()) out += " (default " + o.default_text + ")";
    out += "\n";
  }
  return out;
}

}  // namespace kvx::cmd
