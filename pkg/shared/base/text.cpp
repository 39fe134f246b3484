#include "pkg/shared/base/text.h"

#include "pkg/shared/base/format.h"
#include "pkg/shared/base/unicode.h"

namespace kvx {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    switch (r.cp) {
      case -1:
        out += Sprintf("\\x%02x", static_cast<unsigned char>(text[i]));
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r.cp < 0x20 || r.cp == 0x7F) {
          out += Sprintf("\\x%02x", static_cast<unsigned>(r.cp));
        } else if ((r.cp >= 0x80 && r.cp < 0xA0) || r.cp == 0xAD || r.cp == 0x2028 ||
                   r.cp == 0x2029 || r.cp == 0xFEFF) {
          out += Sprintf("\\u%04x", static_cast<unsigned>(r.cp));
        } else {
          out.append(text.substr(i, r.len));
        }
    }
    i += r.len;
  }
  out += '"';
  return out;
}

void AppendHtmlEscaped(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&#34;";
      break;
    case '\'':
      out += "&#39;";
      break;
    case '\0':
      out += "\xEF\xBF\xBD";  // U+FFFD
      break;
    default:
      out.push_back(c);
  }
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendHtmlEscaped(out, c);
  return out;
}

}  // namespace kvx
