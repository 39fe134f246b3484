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

#include <array>
#include <cctype>
#include <regex>

#include "fuzz/fuzz_input.h"
#include "internal/kvx41/web/frontend.h"
#include "internal/kvx41/web/template.h"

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
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Counts the markup characters of a filled page. A small tokenizer of its
// own (not the engine's) finds where a backtick matters: it only has to
// follow tags, quoted attribute values and script elements, and values
// cannot move those as long as they add no '<', '>' or quote, which the
// same counts check.
std::array<size_t, kMarkup.size()> markupCounts(std::string_view text) {
  std::array<size_t, kMarkup.size()> n{};
  constexpr size_t kTick = kMarkup.size() - 1;
  auto count = [&n](std::string_view part, bool ticks) {
    for (char c : part) {
      const size_t k = kMarkup.find(c);
      if (k != std::string_view::npos && (k != kTick || ticks)) ++n[k];
    }
  };
  size_t i = 0;
  while (i < text.size()) {
    const size_t lt = text.find('<', i);
    count(text.substr(i, lt == std::string_view::npos ? lt : lt - i), false);
    if (lt == std::string_view::npos) break;
    ++n[kMarkup.find('<')];
    i = lt + 1;
    // Only a letter or '/' opens a tag; "<!" and "<?" run to the next '>'
    // and any other '<' is text.
    const char next = i < text.size() ? text[i] : ' ';
    if (next == '!' || next == '?') {
      const size_t gt = text.find('>', i);
      count(text.substr(i, gt == std::string_view::npos ? gt : gt - i), false);
      if (gt == std::string_view::npos) break;
      ++n[kMarkup.find('>')];
      i = gt + 1;
      continue;
    }
    if (next != '/' && std::isalpha(static_cast<unsigned char>(next)) == 0) continue;
    const bool script = startsWithNoCase(text, i, "script");
    // Inside the tag: attribute names, '=' and values up to the closing '>'.
    while (i < text.size() && text[i] != '>') {
      if (text[i] == '"' || text[i] == '\'') {
        ++n[kMarkup.find(text[i])];
        ++i;
        continue;
      }
      if (text[i] != '=') {
        count(text.substr(i, 1), false);
        ++i;
        continue;
      }
      size_t nameEnd = i;
      while (nameEnd > 0 && isSpace(text[nameEnd - 1])) --nameEnd;
      size_t nameStart = nameEnd;
      while (nameStart > 0 && !isSpace(text[nameStart - 1]) && text[nameStart - 1] != '<' &&
             text[nameStart - 1] != '"' && text[nameStart - 1] != '\'') {
        --nameStart;
      }
      const bool handler = startsWithNoCase(text, nameStart, "on");
      ++i;
      while (i < text.size() && isSpace(text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i];
        const size_t end = text.find(quote, i + 1);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        ++n[kMarkup.find(quote)];
        count(text.substr(i + 1, stop - i - 1), handler);
        if (end != std::string_view::npos) ++n[kMarkup.find(quote)];
        i = end == std::string_view::npos ? text.size() : end + 1;
      } else {
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i]) && text[i] != '>') ++i;
        count(text.substr(start, i - start), true);
      }
    }
    if (i >= text.size()) break;
    ++n[kMarkup.find('>')];
    ++i;
    if (script) {
      size_t end = i;
      while (end < text.size() && !startsWithNoCase(text, end, "</script")) ++end;
      count(text.substr(i, end - i), true);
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
