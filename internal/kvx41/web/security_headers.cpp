// Headers every answer of the service carries beyond what its handler set:
// nothing is cached, and pages cannot be framed, sniffed, or made to run
// anything but what the service put in them.

#include <vector>

#include "internal/kvx41/web/guards_internal.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/base/text.h"

namespace kvx::web {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The CSP source expression of a text: 'sha256-<Base64 of its SHA-256>'.
std::string hashSource(std::string_view text) {
  return "'sha256-" + json::Base64Encode(crypto::Sha256(crypto::AsBytes(text))) + "'";
}

void addOnce(std::vector<std::string>& list, std::string source) {
  for (const std::string& s : list) {
    if (s == source) return;
  }
  list.push_back(std::move(source));
}

// The value of attribute name in a lower-cased start tag, quoted or not;
// nothing when the tag does not carry it.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || !isSpace(tag[at - 1])) continue;
    size_t i = at + name.size();
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
      const size_t end = tag.find(tag[i], i + 1);
      return tag.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
    }
    const size_t end = tag.find_first_of(" \t\r\n\f>", i);
    return tag.substr(i, end == std::string_view::npos ? end : end - i);
  }
  return std::nullopt;
}

bool isScriptType(std::optional<std::string_view> type) {
  return !type || type->empty() || type->find("javascript") != std::string_view::npos ||
         *type == "module";
}

struct InlineCode {
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
  bool style_attributes = false;
};

// Walks the start tags of the page: the contents of inline <script> and
// <style> elements and the values of style attributes, hashed from the page
// as written (lower-casing is only for finding them).
InlineCode scanInline(std::string_view html) {
  const std::string lower = AsciiLower(html);
  InlineCode out;
  size_t pos = 0;
  while ((pos = lower.find('<', pos)) != std::string::npos) {
    const size_t end = lower.find('>', pos);
    if (end == std::string::npos) break;
    const std::string_view tag = std::string_view(lower).substr(pos, end - pos);
    const std::string_view written = html.substr(pos, end - pos);
    if (auto style = attribute(tag, "style"); style.has_value()) {
      const size_t at = static_cast<size_t>(style->data() - tag.data());
      addOnce(out.styles, hashSource(written.substr(at, style->size())));
      out.style_attributes = true;
    }
    pos = end + 1;
    for (const std::string_view element : {"script", "style"}) {
      if (!tag.substr(1).starts_with(element)) continue;
      if (tag.size() > element.size() + 1 && !isSpace(tag[element.size() + 1])) continue;
      const size_t close = lower.find("</" + std::string(element), pos);
      const size_t stop = close == std::string::npos ? html.size() : close;
      const std::string_view content = html.substr(pos, stop - pos);
      if (element == "style") {
        addOnce(out.styles, hashSource(content));
      } else if (!attribute(tag, "src") && isScriptType(attribute(tag, "type"))) {
        addOnce(out.scripts, hashSource(content));
      }
      pos = stop;  // the element's text holds no tags
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& sources) {
  std::string out;
  for (const std::string& s : sources) out += " " + s;
  return out;
}

bool isHtml(const Response& res) {
  return AsciiLower(res.Header("Content-Type")).starts_with("text/html");
}

}  // namespace

std::string contentSecurityPolicy(std::string_view html) {
  const InlineCode code = scanInline(html);
  return "default-src 'self'; script-src 'self'" + joined(code.scripts) + "; style-src 'self'" +
         (code.style_attributes ? " 'unsafe-hashes'" : "") + joined(code.styles) +
         "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";
}

void addSecurityHeaders(const Request& r, Response& res) {
  // The built-in assets hold nothing secret and may be cached.
  if (r.path.starts_with("/static/")) return;
  res.SetHeader("Cache-Control", "no-store");
  if (!isHtml(res)) return;
  res.SetHeader("Content-Security-Policy", contentSecurityPolicy(res.body));
  res.SetHeader("X-Frame-Options", "DENY");
  res.SetHeader("Referrer-Policy", "no-referrer");
  res.SetHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace kvx::web
