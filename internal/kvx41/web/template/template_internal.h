#pragma once
// Insides of the page template engine (directory-private): the page-context
// tracker that decides where a substitution lands, the escapers, and the
// parsed node tree.

#include <string>
#include <string_view>
#include <vector>

#include "pkg/shared/base/error.h"

namespace kvx::web::tmpl {

// Where the page text has got to, as far as escaping is concerned. Fed one
// character at a time; lookahead that spans characters ("<!--", "</script")
// is held in `pend` until it decides.
enum class HtmlState {
  kText,           // element content
  kRcdata,         // <title> or <textarea> content: text up to its end tag
  kComment,        // <!-- ... -->
  kDecl,           // <!DOCTYPE ...>, </ followed by junk: up to '>'
  kTagName,        // <name or </name
  kTag,            // inside a tag, between attributes
  kAttrName,       // reading an attribute name
  kAfterAttrName,  // after a name, before '=' or the next attribute
  kBeforeValue,    // after '=', before the value
  kAttrValue,      // inside an attribute value
  kScript,         // <script> content
  kStyle,          // <style> content
};
enum class Delim { kNone, kDouble, kSingle, kSpace };  // how the attribute value ends
enum class AttrKind { kPlain, kUrl, kJs, kCss };
enum class UrlPart { kNone, kPreQuery, kQuery, kUnknown };
enum class JsState {
  kCode,
  kDoubleQuote,
  kSingleQuote,
  kTemplate,
  kRegex,
  kLineComment,
  kBlockComment
};

struct Context {
  HtmlState state = HtmlState::kText;
  std::string pend;     // undecided lookahead ("<", "<!-", "</scr", "--")
  std::string element;  // tag being read, or the element whose end tag ends raw text
  bool endTag = false;  // the tag being read is an end tag
  std::string attr;     // attribute being named or valued (lower case)
  Delim delim = Delim::kNone;
  AttrKind attrKind = AttrKind::kPlain;
  UrlPart url = UrlPart::kNone;
  JsState js = JsState::kCode;
  bool jsDiv = false;     // in code, a '/' now would be division (else a regular expression)
  char jsPend = 0;        // in code: 'd' or 'r' after a '/'; in a block comment: '*'
  bool jsEscape = false;  // after a backslash in a string or regular expression
  bool jsClass = false;   // inside [...] of a regular expression
  std::string jsWord;     // identifier just read (for "return /re/")
};

// Advances the context over template text.
void Feed(Context& c, std::string_view text);

// Two branches of a conditional must leave the page in the same place. On
// success `a` becomes the joined context; on failure a message says why.
Status Join(Context& a, const Context& b);

// How one substitution is escaped: first `inner` for the language it lands
// in, then `outer` for the HTML attribute holding it.
enum class Inner { kNone, kJsValue, kJsString, kUrlFilter, kUrlNormalize, kUrlQuery, kCss };
enum class Outer { kNone, kHtml, kHtmlUnquoted };
struct Escaping {
  Inner inner = Inner::kNone;
  Outer outer = Outer::kHtml;
};

// The escaping for a substitution at the context's position, and the
// context after it. Fails where no escaping makes a value safe.
Result<Escaping> EscapingFor(Context& c);

// The text put in place of a refused value.
inline constexpr std::string_view kUnsafeUrl = "#unsafe";
inline constexpr std::string_view kUnsafeValue = "unsafe";

std::string Escape(const Escaping& e, std::string_view value);

// HTML's white space: space, tab, line feed, form feed, carriage return.
inline bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Single escapers, exposed for tests.
std::string HtmlUnquotedEscape(std::string_view v);
std::string JsStringEscape(std::string_view v);
std::string UrlFilter(std::string_view v);
std::string UrlEscape(std::string_view v, bool keepReserved);
std::string CssFilter(std::string_view v);

}  // namespace kvx::web::tmpl

namespace kvx::web {

// One parsed piece of a template.
struct TemplateNode {
  enum class Kind { kList, kText, kField, kIf };
  Kind kind = Kind::kList;
  std::string text;                     // kText: the text; kField and kIf: the value's name
  std::string literal;                  // kIf: the text the value is compared with
  tmpl::Escaping escaping;              // kField
  std::vector<TemplateNode> children;   // kList: the pieces; kIf: the "then" branch
  std::vector<TemplateNode> otherwise;  // kIf: the "else" branch
};

}  // namespace kvx::web
