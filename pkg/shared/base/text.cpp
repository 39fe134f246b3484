/*
 * Rewrites text so that it can be shown in messages or placed in HTML. Quote and EscapeControls
 * walk the text one decoded character at a time and share appendEscapedRune, which decides how a
 * character is written; they differ in the surrounding quotes, in whether quotes and backslashes
 * are escaped, and in the length limit. HTML escaping works on single bytes instead, which suits
 * UTF-8 because the bytes of a multi-byte character never equal an ASCII one.
 */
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

namespace {

// Appends the rune r found at text[i] as Quote writes it; '"' and '\\' are
// escaped only when `quoting`.
void appendEscapedRune(std::string& out, std::string_view text, size_t i, const Rune& r,
                       bool quoting) {
  switch (r.cp) {
    case -1:
      // The byte comes from text because r.cp holds only -1 here. The cast keeps a byte such as
      // 0xff from being widened as a negative number where char is signed, which would print more
      // than two digits.
      out += Sprintf("\\x%02x", static_cast<unsigned char>(text[i]));
      return;
    case '"':
      out += quoting ? "\\\"" : "\"";
      return;
    case '\\':
      out += quoting ? "\\\\" : "\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      // Undecodable bytes and the controls with a letter escape have been handled above, so this
      // catches the remaining ASCII controls, such as 0x1b, written \x1b.
      if (r.cp < 0x20 || r.cp == 0x7F) {
        out += Sprintf("\\x%02x", static_cast<unsigned>(r.cp));
      } else if ((r.cp >= 0x80 && r.cp < 0xA0) || r.cp == 0xAD || r.cp == 0x2028 ||
                 r.cp == 0x2029 || r.cp == 0xFEFF) {
        out += Sprintf("\\u%04x", static_cast<unsigned>(r.cp));
      } else {
        out.append(text.substr(i, r.len));
      }
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    appendEscapedRune(out, text, i, r, true);
    // An undecodable byte has length 1, so the loop moves forward on bad input too.
    i += r.len;
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text, size_t limit, bool* cut) {
  std::string out;
  std::string piece;
  bool was_cut = false;
  for (size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    piece.clear();
    appendEscapedRune(piece, text, i, r, false);
    // The piece is built apart and measured whole before it is added. With limit 3, "ab" and a
    // line feed give 2 + 2 = 4, so the result stays "ab". The loop stops there, even if a later,
    // shorter character would still fit.
    if (out.size() + piece.size() > limit) {
      was_cut = true;
      break;
    }
    out += piece;
    i += r.len;
  }
  if (cut != nullptr) *cut = was_cut;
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
  // A lower bound: each input byte yields at least one output byte, and entities make the string
  // grow further.
  out.reserve(text.size());
  for (char c : text) AppendHtmlEscaped(out, c);
  return out;
}

}  // namespace kvx
