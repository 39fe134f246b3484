// The page-context tracker: a small HTML tokenizer, enough of JavaScript to
// know strings, comments and regular expressions, and the URL parts, so that
// each substitution can be escaped for where it lands.

#include <array>
#include <cctype>

#include "internal/kvx41/web/template/template_internal.h"
#include "pkg/shared/base/text.h"

namespace kvx::web::tmpl {
namespace {

// The cast matters: std::isalpha is undefined for negative values, which a signed char holds for
// bytes above 0x7F.
bool isAlpha(char ch) { return std::isalpha(static_cast<unsigned char>(ch)) != 0; }
// Bytes from 0x80 up are parts of UTF-8 characters and count as identifier characters, so a word
// with accented letters stays one word.
bool isJsIdent(char ch) {
  const auto u = static_cast<unsigned char>(ch);
  return std::isalnum(u) != 0 || ch == '_' || ch == '$' || u >= 0x80;
}

// Keywords after which a '/' starts a regular expression, not a division.
bool isRegexKeyword(std::string_view w) {
  static constexpr std::array<std::string_view, 13> kWords = {
      "return", "typeof", "case", "do",     "else",  "in",   "instanceof",
      "new",    "throw",  "void", "delete", "yield", "await"};
  for (auto k : kWords) {
    if (w == k) return true;
  }
  return false;
}

// Sorts an attribute by its name, which feedChar has already lowered. A namespace prefix and then
// "data-" are dropped first, so "xlink:href" is judged as "href" and "data-onclick" as "onclick".
AttrKind kindOf(std::string_view name) {
  std::string_view n = name;
  if (const size_t colon = n.find(':'); colon != std::string_view::npos) n = n.substr(colon + 1);
  if (n.starts_with("data-")) n.remove_prefix(5);
  // The prefix alone decides, so an event handler needs no entry in a list.
  if (n.starts_with("on")) return AttrKind::kJs;
  if (n == "style") return AttrKind::kCss;
  static constexpr std::array<std::string_view, 14> kUrlAttrs = {
      "href",     "src",    "action",   "formaction", "cite",     "poster", "background",
      "longdesc", "usemap", "codebase", "data",       "manifest", "ping",   "xmlns"};
  for (auto u : kUrlAttrs) {
    if (n == u) return AttrKind::kUrl;
  }
  // Catches names outside the list, such as "data-image-src" or "base-url", which then get URL
  // escaping instead of plain text.
  if (n.find("src") != std::string_view::npos || n.find("url") != std::string_view::npos ||
      n.find("uri") != std::string_view::npos) {
    return AttrKind::kUrl;
  }
  return AttrKind::kPlain;
}

// Back to the start of a script, where a '/' would open a regular expression. It runs at the end
// of a tag and at both ends of an attribute value, so no script state leaks from one to the next.
void resetJs(Context& c) {
  c.js = JsState::kCode;
  c.jsDiv = false;
  c.jsPend = 0;
  c.jsEscape = false;
  c.jsClass = false;
  c.jsWord.clear();
}

void jsChar(Context& c, char ch);

// A '/' cannot be judged before the next character is seen, so it is held in jsPend: 'd' if it
// would divide, 'r' if it would open a regular expression. In "a/b" the 'a' sets jsDiv, the '/' is
// held as 'd', and 'b' settles it as a division.
void jsCodeChar(Context& c, char ch) {
  if (c.jsPend == 'd' || c.jsPend == 'r') {
    const bool regex = c.jsPend == 'r';
    c.jsPend = 0;
    if (ch == '/') {
      c.js = JsState::kLineComment;
      return;
    }
    if (ch == '*') {
      c.js = JsState::kBlockComment;
      return;
    }
    // ch is already the first character of the expression, so it goes through jsChar, where a '['
    // or a backslash is noticed.
    if (regex) {
      c.js = JsState::kRegex;
      jsChar(c, ch);
      return;
    }
    c.jsDiv = false;  // after the division operator an operand follows
  }
  if (ch == '/') {
    c.jsPend = c.jsDiv ? 'd' : 'r';
    c.jsWord.clear();
    return;
  }
  if (isJsIdent(ch)) {
    // The word is judged again after each character: "in" expects an operand next, but one letter
    // later "int" is a name and a '/' after it divides.
    c.jsWord.push_back(ch);
    c.jsDiv = !isRegexKeyword(c.jsWord);
    return;
  }
  // White space ends the word but leaves jsDiv alone, so the '/' in "return /x/" still opens a
  // regular expression.
  c.jsWord.clear();
  if (IsHtmlSpace(ch)) return;
  switch (ch) {
    case '"':
      c.js = JsState::kDoubleQuote;
      break;
    case '\'':
      c.js = JsState::kSingleQuote;
      break;
    case '`':
      c.js = JsState::kTemplate;
      break;
    // A closing bracket ends an operand, so the '/' in "(a+b)/2" divides.
    case ')':
    case ']':
      c.jsDiv = true;
      break;
    default:
      c.jsDiv = false;
      break;
  }
}

void jsChar(Context& c, char ch) {
  switch (c.js) {
    case JsState::kCode:
      jsCodeChar(c, ch);
      return;
    case JsState::kDoubleQuote:
    case JsState::kSingleQuote:
    case JsState::kTemplate: {
      // The character after a backslash is skipped whatever it is, so an escaped quote does not
      // end the string.
      if (c.jsEscape) {
        c.jsEscape = false;
        return;
      }
      const char quote = c.js == JsState::kDoubleQuote   ? '"'
                         : c.js == JsState::kSingleQuote ? '\''
                                                         : '`';
      if (ch == '\\') {
        c.jsEscape = true;
      } else if (ch == quote) {
        c.js = JsState::kCode;
        // A finished string is an operand, so a '/' after it divides.
        c.jsDiv = true;
      }
      return;
    }
    case JsState::kRegex:
      if (c.jsEscape) {
        c.jsEscape = false;
      } else if (ch == '\\') {
        c.jsEscape = true;
      } else if (c.jsClass) {
        // Inside a character class a '/' is ordinary: /[/]/ ends at its third slash, not its
        // second.
        if (ch == ']') c.jsClass = false;
      } else if (ch == '[') {
        c.jsClass = true;
      } else if (ch == '/') {
        c.js = JsState::kCode;
        c.jsDiv = true;
      }
      return;
    case JsState::kLineComment:
      if (ch == '\n' || ch == '\r') c.js = JsState::kCode;
      return;
    case JsState::kBlockComment:
      if (c.jsPend == '*' && ch == '/') {
        c.js = JsState::kCode;
        c.jsPend = 0;
      } else {
        c.jsPend = ch == '*' ? '*' : 0;
      }
      return;
  }
}

// A tag's closing '>' has been read.
void endOfTag(Context& c) {
  c.pend.clear();
  c.attr.clear();
  c.delim = Delim::kNone;
  c.attrKind = AttrKind::kPlain;
  c.url = UrlPart::kNone;
  resetJs(c);
  // element is kept only where the content is read specially, because rawTextChar needs it to find
  // the end tag. Elsewhere it is cleared, so branches ending after <b> and after <i> count as the
  // same place.
  if (c.endTag) {
    c.state = HtmlState::kText;
    c.element.clear();
  } else if (c.element == "script") {
    c.state = HtmlState::kScript;
  } else if (c.element == "style") {
    c.state = HtmlState::kStyle;
  } else if (c.element == "title" || c.element == "textarea") {
    c.state = HtmlState::kRcdata;
  } else {
    c.state = HtmlState::kText;
    c.element.clear();
  }
  c.endTag = false;
}

void feedChar(Context& c, char ch);

// Content of a raw-text element up to its end tag. The characters of a
// possible "</element" are held back and given to the content only when the
// end tag does not come.
void rawTextChar(Context& c, char ch) {
  const std::string target = "</" + c.element;
  if (!c.pend.empty()) {
    if (c.pend.size() < target.size() && AsciiLower(ch) == target[c.pend.size()]) {
      c.pend.push_back(AsciiLower(ch));
      return;
    }
    // The full name counts only when a delimiter follows: "</script>" ends the element, while
    // "</scripts" is content.
    if (c.pend.size() == target.size() && (IsHtmlSpace(ch) || ch == '/' || ch == '>')) {
      c.pend.clear();
      c.endTag = true;
      c.state = HtmlState::kTag;
      // The delimiter is handed on in state kTag, so a '>' closes the end tag at once through
      // endOfTag.
      feedChar(c, ch);
      return;
    }
    // No end tag after all, so a script gets the held characters back in order. ch itself is still
    // to be handled below and may be a '<' that starts a new attempt.
    const std::string held = std::move(c.pend);
    c.pend.clear();
    if (c.state == HtmlState::kScript) {
      for (char h : held) jsChar(c, h);
    }
  }
  if (ch == '<') {
    c.pend = "<";
    return;
  }
  if (c.state == HtmlState::kScript) jsChar(c, ch);
}

// The attribute's name is complete here, so its kind is fixed for the whole value. UrlPart::kNone
// means that nothing of the URL has been written yet.
void startValue(Context& c, Delim d) {
  c.state = HtmlState::kAttrValue;
  c.delim = d;
  c.attrKind = kindOf(c.attr);
  c.url = UrlPart::kNone;
  resetJs(c);
}

// Follows only what the escaping depends on. For "/a?b=" the '/' moves url from kNone to kPreQuery
// and the '?' to kQuery. After a substitution url may be kUnknown, which stays until a '?' or '#'
// comes.
void valueChar(Context& c, char ch) {
  switch (c.attrKind) {
    case AttrKind::kUrl:
      if (ch == '?' || ch == '#') {
        c.url = UrlPart::kQuery;
      } else if (c.url == UrlPart::kNone) {
        c.url = UrlPart::kPreQuery;
      }
      break;
    case AttrKind::kJs:
      jsChar(c, ch);
      break;
    case AttrKind::kPlain:
    case AttrKind::kCss:
      break;
  }
}

// One step of the tokenizer. Characters that cannot be judged yet wait in pend, so a tag or
// comment opener may be spread over several calls.
void feedChar(Context& c, char ch) {
  switch (c.state) {
    case HtmlState::kText:
      if (c.pend.empty()) {
        if (ch == '<') c.pend = "<";
      } else if (c.pend == "<") {
        c.pend.clear();
        if (ch == '/') {
          c.pend = "</";
        } else if (ch == '!') {
          c.pend = "<!";
        } else if (isAlpha(ch)) {
          c.state = HtmlState::kTagName;
          c.element = std::string(1, AsciiLower(ch));
          c.endTag = false;
        } else {
          // The '<' was plain text, as in "a < b". ch is looked at again because it may be another
          // '<'; pend is empty by now, so this recursion is one level deep.
          feedChar(c, ch);
        }
      } else if (c.pend == "</") {
        c.pend.clear();
        if (isAlpha(ch)) {
          c.state = HtmlState::kTagName;
          c.element = std::string(1, AsciiLower(ch));
          c.endTag = true;
        } else if (ch != '>') {
          // A "</" without a letter after it is skipped up to the next '>', like a declaration;
          // "</>" alone vanishes.
          c.state = HtmlState::kDecl;
        }
      } else if (c.pend == "<!") {
        if (ch == '-') {
          c.pend = "<!-";
        } else {
          c.pend.clear();
          c.state = ch == '>' ? HtmlState::kText : HtmlState::kDecl;
        }
      } else {  // "<!-"
        c.pend.clear();
        if (ch == '-') {
          c.state = HtmlState::kComment;
        } else {
          c.state = ch == '>' ? HtmlState::kText : HtmlState::kDecl;
        }
      }
      return;
    case HtmlState::kComment:
      if (ch == '>' && c.pend == "--") {
        c.pend.clear();
        c.state = HtmlState::kText;
      } else if (ch == '-') {
        // pend counts dashes up to two, so a longer run such as "--->" closes the comment too.
        if (c.pend.size() < 2) c.pend.push_back('-');
      } else {
        c.pend.clear();
      }
      return;
    case HtmlState::kDecl:
      if (ch == '>') c.state = HtmlState::kText;
      return;
    case HtmlState::kTagName:
      if (IsHtmlSpace(ch) || ch == '/') {
        c.state = HtmlState::kTag;
      } else if (ch == '>') {
        endOfTag(c);
      } else {
        c.element.push_back(AsciiLower(ch));
      }
      return;
    case HtmlState::kTag:
      if (ch == '>') {
        // A '/' in a tag is passed over, so "<br/>" ends the same way as "<br>".
        endOfTag(c);
      } else if (!IsHtmlSpace(ch) && ch != '/') {
        c.state = HtmlState::kAttrName;
        c.attr = std::string(1, AsciiLower(ch));
      }
      return;
    case HtmlState::kAttrName:
      if (IsHtmlSpace(ch)) {
        c.state = HtmlState::kAfterAttrName;
      } else if (ch == '=') {
        c.state = HtmlState::kBeforeValue;
      } else if (ch == '>') {
        endOfTag(c);
      } else if (ch == '/') {
        c.state = HtmlState::kTag;
      } else {
        c.attr.push_back(AsciiLower(ch));
      }
      return;
    case HtmlState::kAfterAttrName:
      // Spaces may stand before the '=', so the name is kept until the next character shows
      // whether a value or a new attribute follows.
      if (ch == '=') {
        c.state = HtmlState::kBeforeValue;
      } else if (ch == '>') {
        endOfTag(c);
      } else if (ch == '/') {
        c.state = HtmlState::kTag;
      } else if (!IsHtmlSpace(ch)) {
        c.state = HtmlState::kAttrName;
        c.attr = std::string(1, AsciiLower(ch));
      }
      return;
    case HtmlState::kBeforeValue:
      if (ch == '"') {
        startValue(c, Delim::kDouble);
      } else if (ch == '\'') {
        startValue(c, Delim::kSingle);
      } else if (ch == '>') {
        endOfTag(c);
      } else if (!IsHtmlSpace(ch)) {
        // An unquoted value has no opening delimiter: ch is its first character and must be
        // counted as content.
        startValue(c, Delim::kSpace);
        valueChar(c, ch);
      }
      return;
    case HtmlState::kAttrValue: {
      // Only the value's own delimiter ends it; an apostrophe inside double quotes is content.
      const bool ends = (c.delim == Delim::kDouble && ch == '"') ||
                        (c.delim == Delim::kSingle && ch == '\'') ||
                        (c.delim == Delim::kSpace && (IsHtmlSpace(ch) || ch == '>'));
      if (!ends) {
        valueChar(c, ch);
        return;
      }
      // url is not reset here: startValue and endOfTag set it anew, and Join tolerates a
      // difference.
      c.state = HtmlState::kTag;
      c.attr.clear();
      c.delim = Delim::kNone;
      c.attrKind = AttrKind::kPlain;
      resetJs(c);
      // For an unquoted value the '>' also closes the tag. This must come last, since endOfTag
      // replaces the state set above.
      if (ch == '>') endOfTag(c);
      return;
    }
    case HtmlState::kRcdata:
    case HtmlState::kScript:
    case HtmlState::kStyle:
      rawTextChar(c, ch);
      return;
  }
}

// Names a state for error messages.
const char* placeName(const Context& c) {
  switch (c.state) {
    case HtmlState::kComment:
      return "an HTML comment";
    case HtmlState::kDecl:
      return "a markup declaration";
    case HtmlState::kTagName:
      return "a tag name";
    case HtmlState::kTag:
    case HtmlState::kAttrName:
    case HtmlState::kAfterAttrName:
      return "an attribute name";
    default:
      return "this place";
  }
}

// A finished attribute name behaves like the space between attributes, so a
// conditional attribute ({{if ...}}checked{{end}}) joins with its absence.
Context nudged(const Context& c) {
  Context n = c;
  if (n.state == HtmlState::kAttrName || n.state == HtmlState::kAfterAttrName) {
    n.state = HtmlState::kTag;
    n.attr.clear();
  }
  n.jsWord.clear();
  return n;
}

// Leaves out url and jsWord, for which Join has rules of its own. A new Context field that affects
// escaping has to be compared here or handled there.
bool samePlace(const Context& a, const Context& b) {
  return a.state == b.state && a.pend == b.pend && a.element == b.element && a.endTag == b.endTag &&
         a.attr == b.attr && a.delim == b.delim && a.attrKind == b.attrKind && a.js == b.js &&
         a.jsDiv == b.jsDiv && a.jsPend == b.jsPend && a.jsEscape == b.jsEscape &&
         a.jsClass == b.jsClass;
}

}  // namespace

void Feed(Context& c, std::string_view text) {
  for (char ch : text) feedChar(c, ch);
}

// Merges the ends of two branches into a; on failure a is unchanged. If one branch adds "?x=1" to
// a link and the other adds nothing, url becomes kUnknown and later values in that link are
// escaped as query parts.
Status Join(Context& a, const Context& b) {
  if (samePlace(a, b) && a.url == b.url) {
    if (a.jsWord != b.jsWord) a.jsWord.clear();
    return Ok();
  }
  Context na = nudged(a);
  const Context nb = nudged(b);
  if (na.url != nb.url) na.url = UrlPart::kUnknown;  // escape for the strictest part
  if (!samePlace(na, nb)) {
    return Fail("the branches of {{if}} end in different places of the page",
                ErrorKind::kInvalidArgument);
  }
  a = std::move(na);
  return Ok();
}

// Picks the escaping for a value at this point and also moves c past the value, so the text after
// it is read correctly. Call it once for each substitution, in page order.
Result<Escaping> EscapingFor(Context& c) {
  auto refuse = [](std::string what) {
    return Fail("a substitution cannot stand in " + what, ErrorKind::kInvalidArgument);
  };
  switch (c.state) {
    case HtmlState::kText:
    case HtmlState::kRcdata:
      // After a held "<" the value could itself become a tag name.
      if (!c.pend.empty()) return refuse("an unfinished tag (\"" + c.pend + "\")");
      return Escaping{Inner::kNone, Outer::kHtml};
    case HtmlState::kScript:
    case HtmlState::kStyle:
      // A held "<" may stay: neither escaper writes '/', so no end tag can form.
      if (c.pend.size() > 1) return refuse("an unfinished end tag (\"" + c.pend + "\")");
      if (!c.pend.empty()) {
        // A value follows, so the held '<' is content; the script tracker has to see it before the
        // value does.
        c.pend.clear();
        if (c.state == HtmlState::kScript) jsChar(c, '<');
      }
      if (c.state == HtmlState::kStyle) return Escaping{Inner::kCss, Outer::kNone};
      break;
    case HtmlState::kBeforeValue:
      // In href={{.Link}} no character stands between '=' and the value, so the unquoted value
      // begins here.
      startValue(c, Delim::kSpace);
      [[fallthrough]];
    case HtmlState::kAttrValue:
      break;
    default:
      return refuse(placeName(c));
  }

  Escaping e;
  if (c.state == HtmlState::kAttrValue) {
    e.outer = c.delim == Delim::kSpace ? Outer::kHtmlUnquoted : Outer::kHtml;
    switch (c.attrKind) {
      case AttrKind::kPlain:
        e.inner = Inner::kNone;
        return e;
      case AttrKind::kCss:
        e.inner = Inner::kCss;
        return e;
      case AttrKind::kUrl:
        // A value that starts the URL has its scheme checked, one after "/p/" keeps reserved
        // characters such as '/', and one after "/p?q=" has them percent-encoded. kUnknown takes
        // the last, strictest form.
        e.inner = c.url == UrlPart::kNone       ? Inner::kUrlFilter
                  : c.url == UrlPart::kPreQuery ? Inner::kUrlNormalize
                                                : Inner::kUrlQuery;
        // The value may itself have held a '?', so from here the part is unknown: in
        // href="{{.A}}{{.B}}" A is filtered and B is escaped as a query part.
        if (c.url != UrlPart::kQuery) c.url = UrlPart::kUnknown;
        return e;
      case AttrKind::kJs:
        break;
    }
  } else {
    e.outer = Outer::kNone;
  }

  // JavaScript, in a script element or an event handler attribute.
  switch (c.js) {
    case JsState::kCode:
      if (c.jsPend == 'r') return refuse("a JavaScript regular expression");
      if (c.jsPend == 'd') {
        // The held '/' is a division with the value as its right operand. Left in jsPend, it would
        // be paired with the first character after the value.
        c.jsPend = 0;
        c.jsDiv = false;
      }
      c.jsDiv = true;  // the value is a string expression
      c.jsWord.clear();
      // Escape writes the quotes for this form itself, so the template puts none around the value.
      e.inner = Inner::kJsValue;
      return e;
    case JsState::kDoubleQuote:
    case JsState::kSingleQuote:
      // The backslash would take the first character of the escaped value as its own.
      if (c.jsEscape) return refuse("a JavaScript string right after a backslash");
      e.inner = Inner::kJsString;
      return e;
    case JsState::kTemplate:
      // JsStringEscape leaves '$' and '{' as they are, so a value could open a ${...} expression
      // here.
      return refuse("a JavaScript template literal");
    case JsState::kRegex:
      return refuse("a JavaScript regular expression");
    case JsState::kLineComment:
    case JsState::kBlockComment:
      return refuse("a JavaScript comment");
  }
  return refuse("this place");
}

}  // namespace kvx::web::tmpl
