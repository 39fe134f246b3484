// The page template engine with hostile values: the built-in pages and a
// template made from the input, filled with values made from the input.
// Property: whatever a value holds, it adds no character that could end or
// open markup, an attribute or a script string ('<', '>', quotes, '`'): the
// page filled with it has exactly as many of them as the page filled with
// the same value whose such characters were replaced by a harmless byte.

#include <array>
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

std::array<size_t, kMarkup.size()> markupCounts(std::string_view text) {
  std::array<size_t, kMarkup.size()> n{};
  for (char c : text) {
    const size_t k = kMarkup.find(c);
    if (k != std::string_view::npos) ++n[k];
  }
  return n;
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
  // A conditional may compare with a text holding markup characters, and
  // then the two fills rightly take different branches.
  if (text.find("eq") != std::string::npos) return 0;
  checkFill(*t, fieldNames(text), parts);
  return 0;
}
