#pragma once
// HTML page templates with contextual escaping (directory-private).
//
// The language: field substitution {{.Name}} and the conditional
// {{if eq .Name "text"}} ... {{else}} ... {{end}} (else optional, nesting
// allowed); spaces inside the braces are allowed ({{ .Name }}). Anything else
// between {{ and }} is a parse error.
//
// Every substitution is escaped for the place it lands in, worked out from the
// page text around it when the template is parsed: HTML text and quoted
// attribute values get HTML escaping, unquoted attribute values also lose
// their spaces, script text gets a JavaScript string (or, inside a string
// literal of the script, the escaped characters without quotes), URL
// attributes are filtered (unsafe schemes become "#unsafe") and percent-
// escaped, style text and style attributes accept only plain words and
// numbers. A substitution in a place no escaping can make safe (a tag or
// attribute name, a comment, a template literal) is a parse error, as are
// conditional branches that leave the page in different places.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"

namespace kvx::web {

// The named values a template is filled with; a name not in the map fills
// in as the empty text.
using TemplateValues = std::map<std::string, std::string, std::less<>>;

struct TemplateNode;

class Template {
 public:
  // Parses text under the given name (used in error messages). Fails with
  // kInvalidArgument and a message naming the template and the line.
  static Result<Template> Parse(std::string_view name, std::string_view text);

  // Fills the template. Never fails; safe to call from many threads at once.
  std::string Execute(const TemplateValues& values) const;

  const std::string& name() const { return name_; }

 private:
  Template(std::string name, std::shared_ptr<const TemplateNode> root)
      : name_(std::move(name)), root_(std::move(root)) {}

  std::string name_;
  std::shared_ptr<const TemplateNode> root_;
};

}  // namespace kvx::web
