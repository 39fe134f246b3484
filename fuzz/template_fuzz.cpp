// The page template engine with hostile values: the built-in pages and a
// template made from the input, filled with values made from the input.
// Property: whatever a value holds, it adds no character that could end or
// open markup, an attribute or a script string: the page filled with it has
// exactly as many of them as the page filled with the same value whose such
// characters were replaced by a harmless byte. '<', '>' and the quotes count
// everywhere; the backtick opens a string only in script (script elements,
// event-handler attributes) and ends an unquoted attribute value in some
// browsers, so it counts there; in element text and quoted attribute values
// it is an ordinary character.

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

#include "fuzz/fuzz_input.h"
#include "internal/kvx41/web/pages/frontend.h"
#include "internal/kvx41/web/template/template.h"

using namespace kvx;
using namespace kvx::web;

namespace {

constexpr std::string_view kMarkup = "<>\"'`";
constexpr char kHarmless = '\x01';

std::vector<Template>& pages() {
  static std::vector<Template> t;
  return t;
}

bool startsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where "</name" followed by a space, '/' or '>' (the end tag of a raw-text
// element) starts at or after `from`, or the end of the text.
size_t endTagAt(std::string_view text, size_t from, std::string_view name) {
  for (size_t at = text.find("</", from); at != std::string_view::npos;
       at = text.find("</", at + 1)) {
    const size_t after = at + 2 + name.size();
    if (startsWithNoCase(text, at + 2, name) && (after == text.size() || isSpace(text[after]) ||
                                                 text[after] == '/' || text[after] == '>')) {
      return at;
    }
  }
  return text.size();
}

// Counts the markup characters of a filled page. A small tokenizer of its
// own (not the engine's) finds where a backtick matters: in script elements,
// event-handler attribute values and unquoted attribute values. It follows
// tags, attributes, comments and the raw-text elements the way a browser
// does; values cannot move any of those as long as they add no '<', '>' or
// quote, which the same counts check.
std::array<size_t, kMarkup.size()> markupCounts(std::string_view text) {
  std::array<size_t, kMarkup.size()> n{};
  constexpr size_t kTick = kMarkup.size() - 1;
  auto count = [&n, text](size_t from, size_t to, bool ticks) {
    for (size_t i = from; i < to && i < text.size(); ++i) {
      const size_t k = kMarkup.find(text[i]);
      if (k != std::string_view::npos && (k != kTick || ticks)) ++n[k];
    }
  };
  size_t i = 0;
  while (i < text.size()) {
    const size_t lt = std::min(text.find('<', i), text.size());
    count(i, lt, false);
    if (lt == text.size()) break;
    i = lt + 1;
    ++n[kMarkup.find('<')];
    if (text.substr(i, 3) == "!--") {  // a comment, up to "-->"
      const size_t end = text.find("-->", i + 3);
      i = end == std::string_view::npos ? text.size() : end + 3;
      count(lt + 1, i, false);
      continue;
    }
    const bool endTag = i < text.size() && text[i] == '/';
    if (endTag) ++i;
    if (i >= text.size() || std::isalpha(static_cast<unsigned char>(text[i])) == 0) {
      // "<!...", "<?..." and "</" without a name run to the next '>'; any
      // other '<' is text.
      if (endTag || (i < text.size() && (text[i] == '!' || text[i] == '?'))) {
        const size_t gt = std::min(text.find('>', i), text.size());
        count(i, gt + 1, false);
        i = gt + 1;
      }
      continue;
    }
    const size_t nameStart = i;
    while (i < text.size() && !isSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
    count(nameStart, i, false);
    std::string element;
    for (char c : text.substr(nameStart, i - nameStart)) {
      element.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // Attributes up to the closing '>'.
    while (i < text.size() && text[i] != '>') {
      if (isSpace(text[i]) || text[i] == '/') {
        ++i;
        continue;
      }
      const size_t attrStart = i;
      while (i < text.size() && !isSpace(text[i]) && text[i] != '/' && text[i] != '=' &&
             text[i] != '>') {
        ++i;
      }
      if (i == attrStart) ++i;  // a '=' where a name should start belongs to the name
      count(attrStart, i, false);
      const bool handler = startsWithNoCase(text, attrStart, "on");
      size_t j = i;
      while (j < text.size() && isSpace(text[j])) ++j;
      if (j >= text.size() || text[j] != '=') continue;
      i = j + 1;
      while (i < text.size() && isSpace(text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const size_t end = std::min(text.find(text[i], i + 1), text.size());
        count(i, i + 1, false);
        count(i + 1, end, handler);
        count(end, end + 1, false);
        i = end + 1;
      } else {
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i]) && text[i] != '>') ++i;
        count(start, i, true);
      }
    }
    if (i >= text.size()) break;
    ++n[kMarkup.find('>')];
    ++i;
    if (endTag) continue;
    if (element == "script" || element == "style" || element == "title" || element == "textarea") {
      const size_t end = endTagAt(text, i, element);
      count(i, end, element == "script");
      i = end;
    }
  }
  return n;
}

// Whether a conditional of the template compares with a text that holds a
// markup character, the harmless byte or an escape: then the hostile and the
// harmless fill may rightly take different branches.
bool comparesWithMarkup(std::string_view text) {
  for (size_t open = text.find("{{"); open != std::string_view::npos;
       open = text.find("{{", open + 2)) {
    const size_t close = text.find("}}", open + 2);
    const std::string_view body =
        text.substr(open + 2, close == std::string_view::npos ? close : close - open - 2);
    size_t quotes = 0;
    for (char c : body) {
      if (c == '"') {
        ++quotes;
      } else if (c == kHarmless || c == '\\' || kMarkup.find(c) != std::string_view::npos) {
        return true;
      }
    }
    // An odd count: the braces closed inside a quoted text.
    if (quotes != 0 && quotes != 2) return true;
  }
  return false;
}

std::vector<std::string> fieldNames(std::string_view text) {
  static const std::regex field(R"(\{\{\s*(?:if\s+eq\s+)?\.([A-Za-z0-9_]+))");
  std::vector<std::string> names;
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), field); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

void checkFill(const Template& t, const std::vector<std::string>& names,
               const std::vector<std::string>& values) {
  if (values.empty()) return;
  TemplateValues hostile, harmless;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& v = values[i % values.size()];
    std::string h = v;
    for (char& c : h)
      if (kMarkup.find(c) != std::string_view::npos) c = kHarmless;
    hostile[names[i]] = v;
    harmless[names[i]] = h;
  }
  fuzz::Check(markupCounts(t.Execute(hostile)) == markupCounts(t.Execute(harmless)),
              "a value added markup characters to the page");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Server s;
  for (const char* file : {"verify.html", "register-server.html", "register-identity.html"}) {
    auto text = ReadFrontendFile(s, file);
    if (!text) std::abort();
    auto t = Template::Parse(file, *text);
    if (!t) std::abort();
    pages().push_back(std::move(*t));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzz::SplitAtNul(fuzz::AsText(data, size));
  const std::string text = std::move(parts.front());
  parts.erase(parts.begin());

  static const std::vector<std::string> page_names = [] {
    Server s;
    std::vector<std::string> names;
    for (const char* file : {"verify.html", "register-server.html", "register-identity.html"}) {
      for (auto& n : fieldNames(*ReadFrontendFile(s, file))) names.push_back(n);
    }
    return names;
  }();
  for (const Template& page : pages()) checkFill(page, page_names, parts);

  auto t = Template::Parse("fuzz", text);
  if (!t) return 0;
  if (comparesWithMarkup(text)) return 0;
  checkFill(*t, fieldNames(text), parts);
  return 0;
}
