// The escapers of the page templates.

#include <cctype>
#include <cstdint>

#include "internal/kvx41/web/template/template_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/text.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::web::tmpl {
namespace {

bool isUnreserved(unsigned char u) {
  return std::isalnum(u) != 0 || u == '-' || u == '.' || u == '_' || u == '~';
}

// Reserved characters a URL may keep as they are. Single quotes and
// parentheses are left out so that the URL cannot end a single-quoted
// attribute or a CSS url(...).
bool isKeptReserved(unsigned char u) {
  switch (u) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
    case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string HtmlUnquotedEscape(std::string_view v) {
  if (v.empty()) return std::string(kUnsafeValue);  // would let the next attribute become the value
  std::string out;
  out.reserve(v.size());
  for (char ch : v) {
    switch (ch) {
      // Besides the HTML specials, everything that ends or splits an
      // unquoted value.
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case ' ':
      case '=':
      case '`':
      case '+':
        out += Sprintf("&#%d;", static_cast<int>(ch));
        break;
      default:
        AppendHtmlEscaped(out, ch);
    }
  }
  return out;
}

std::string JsStringEscape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    const auto [cp, len] = DecodeRune(v, i);
    if (cp < 0) {
      out += "\\ufffd";
    } else if (cp < 0x20 || cp == 0x7F || cp == '"' || cp == '\'' || cp == '`' || cp == '\\' ||
               cp == '<' || cp == '>' || cp == '&' || cp == '/' || cp == 0x2028 || cp == 0x2029) {
      out += Sprintf("\\u%04x", static_cast<unsigned>(cp));
    } else {
      out.append(v.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string UrlEscape(std::string_view v, bool keepReserved) {
  std::string out;
  out.reserve(v.size());
  for (char ch : v) {
    const auto u = static_cast<unsigned char>(ch);
    if (isUnreserved(u) || (keepReserved && isKeptReserved(u))) {
      out.push_back(ch);
    } else {
      out += Sprintf("%%%02X", static_cast<unsigned>(u));
    }
  }
  return out;
}

std::string UrlFilter(std::string_view v) {
  // Anything before the first ':' that has no '/' is a scheme; only the web
  // and mail schemes may stand at the start of a link.
  const size_t colon = v.find(':');
  if (colon != std::string_view::npos && v.substr(0, colon).find('/') == std::string_view::npos) {
    std::string scheme;
    for (char ch : v.substr(0, colon)) {
      scheme.push_back(AsciiLower(ch));
    }
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::string(kUnsafeUrl);
  }
  return UrlEscape(v, true);
}

std::string CssFilter(std::string_view v) {
  for (char ch : v) {
    const auto u = static_cast<unsigned char>(ch);
    const bool ok = std::isalnum(u) != 0 || ch == ' ' || ch == '#' || ch == '%' || ch == '.' ||
                    ch == ',' || ch == '-' || ch == '_';
    if (!ok) return std::string(kUnsafeValue);
  }
  return std::string(v);
}

std::string Escape(const Escaping& e, std::string_view value) {
  std::string inner;
  switch (e.inner) {
    case Inner::kNone:
      inner = std::string(value);
      break;
    case Inner::kJsValue:
      inner = "\"" + JsStringEscape(value) + "\"";
      break;
    case Inner::kJsString:
      inner = JsStringEscape(value);
      break;
    case Inner::kUrlFilter:
      inner = UrlFilter(value);
      break;
    case Inner::kUrlNormalize:
      inner = UrlEscape(value, true);
      break;
    case Inner::kUrlQuery:
      inner = UrlEscape(value, false);
      break;
    case Inner::kCss:
      inner = CssFilter(value);
      break;
  }
  switch (e.outer) {
    case Outer::kNone:
      return inner;
    case Outer::kHtml:
      return HtmlEscape(inner);
    case Outer::kHtmlUnquoted:
      return HtmlUnquotedEscape(inner);
  }
  return inner;
}

}  // namespace kvx::web::tmpl
