#pragma once
// Small text helpers: ASCII case, quoting for messages, HTML escaping.

#include <string>
#include <string_view>

namespace kvx {

// c with A-Z turned into a-z; every other byte unchanged.
char AsciiLower(char c);
// text with A-Z turned into a-z; every other byte (UTF-8 included) unchanged.
std::string AsciiLower(std::string_view text);

// text in double quotes for a message: '"' and '\' are escaped, control
// characters read \a \b \f \n \r \t \v or \xNN, C1 controls, U+00AD,
// U+2028, U+2029 and U+FEFF read \uNNNN, bytes that are not UTF-8 read \xNN;
// everything else stays as it is.
std::string Quote(std::string_view text);

// text with its control characters written as Quote writes them inside its
// quotes (\n, \x1b, \u2028, \xNN for a byte that is not UTF-8), but with '"'
// and '\' left as they are: the result never holds a line break or a
// terminal control. At most `limit` bytes come out, and an escape is never
// split; *cut (when given) tells whether the text was cut short.
std::string EscapeControls(std::string_view text, size_t limit = std::string_view::npos,
                           bool* cut = nullptr);

// Appends c escaped for HTML text and quoted attribute values: & < > " '
// become entities, NUL becomes U+FFFD.
void AppendHtmlEscaped(std::string& out, char c);
// text escaped as AppendHtmlEscaped does, character by character.
std::string HtmlEscape(std::string_view text);

}  // namespace kvx
