/*
 * Turns JSON trees into text and reads typed fields back out of them. The serialising functions
 * share dumpEscaped, which dumps into a self-wiping buffer and then copies the text through
 * escapeHtmlSensitive. RecordReader refers to the caller's tree, which must outlive it, and its
 * getters look fields up through Find. On a value that is not an object the getters succeed and
 * set nothing, so only Check tells such a value from an empty record.
 */
#include "pkg/shared/base/json.h"

#include <strings.h>

#include <openssl/evp.h>

#include "pkg/shared/base/format.h"
#include "pkg/shared/base/secret.h"

namespace kvx::json {
namespace {

// In UTF-8, U+2028 is E2 80 A8 and U+2029 is E2 80 A9; the bounds test comes before the later
// bytes are read.
bool isLineSeparator(const std::string_view in, size_t i) {
  return in[i] == '\xe2' && i + 2 < in.size() && in[i + 1] == '\x80' &&
         (in[i + 2] == '\xa8' || in[i + 2] == '\xa9');
}

// Escapes the characters that must not appear raw in JSON that may be
// embedded in HTML. They can only occur inside strings in serialised JSON,
// so a byte-level pass is exact. The output is sized exactly first, so no
// partial copy of an answer (which may carry words or keys) is left behind
// in freed memory; `tail` is appended.
std::string escapeHtmlSensitive(std::string_view in, std::string_view tail) {
  size_t size = in.size() + tail.size();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '<' || in[i] == '>' || in[i] == '&') {
      // One byte becomes a six-byte escape, so "a<b" grows from 3 to 8; a line separator already
      // has three bytes and grows by 3. Both passes must agree on these cases.
      size += 5;
    } else if (isLineSeparator(in, i)) {
      size += 3;
      i += 2;
    }
  }
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (isLineSeparator(in, i)) {
      out += in[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += tail;
  return out;
}

// Serialises into a buffer that wipes itself as it grows and when done.
template <typename J>
std::string dumpEscaped(const J& v, std::string_view tail, unsigned indent = 0) {
  WipingString raw;
  nlohmann::detail::serializer<J> s(nlohmann::detail::output_adapter<char, WipingString>(raw), ' ',
                                    nlohmann::detail::error_handler_t::replace);
  // The false turns off ASCII-only output, so line separators arrive as raw UTF-8 for the escaping
  // pass to find.
  s.dump(v, indent > 0, false, indent);
  return escapeHtmlSensitive(raw, tail);
}

bool keyMatches(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string Marshal(const Value& v) { return dumpEscaped(v, ""); }
std::string Marshal(const Map& v) { return dumpEscaped(v, ""); }
std::string Encode(const Value& v) { return dumpEscaped(v, "\n"); }
std::string Encode(const Map& v) { return dumpEscaped(v, "\n"); }
std::string MarshalIndent(const Value& v) { return dumpEscaped(v, "", 2); }

void WipeTexts(Value& v) {
  if (v.is_string()) {
    // get_ref reaches the string stored in the tree; a copy would leave the original text in
    // place.
    Wipe(v.get_ref<std::string&>());
  } else if (v.is_structured()) {
    for (auto& member : v) WipeTexts(member);
  }
}

std::string Base64Encode(crypto::ByteView data) {
  // Each started group of 3 bytes gives 4 characters, so 4 bytes give 8. EVP_EncodeBlock also
  // writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  if (!data.empty()) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                    static_cast<int>(data.size()));
  }
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  auto bad = [] { return Fail("illegal base64 data", ErrorKind::kInvalidArgument); };
  if (text.size() % 4 != 0) return bad();
  // EVP_DecodeBlock tolerates surrounding white space, so the alphabet is checked here first; '='
  // passes only in the last two places.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '+' || c == '/') continue;
    if (c == '=' && i + 2 >= text.size()) continue;
    return bad();
  }
  // Refuses padding followed by data, as in "TQ=A".
  if (text.size() >= 2 && text[text.size() - 2] == '=' && text.back() != '=') return bad();
  Bytes out(text.size() / 4 * 3);
  if (!text.empty()) {
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return bad();
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" returns 3, and taking off 2 leaves the
    // single byte "M".
    size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
  }
  return out;
}

Status RecordReader::Check() const {
  if (v_.is_object() || v_.is_null()) return Ok();
  return Fail(Sprintf("cannot read a JSON %s as a record", v_.type_name()),
              ErrorKind::kInvalidArgument);
}

const Value* RecordReader::Find(std::string_view key) const {
  if (!v_.is_object()) return nullptr;
  const Value* found = nullptr;
  // The scan runs to the end so that a later match replaces an earlier one: with "Id" and then
  // "ID", the second is returned.
  for (const auto& [k, val] : v_.items()) {
    if (keyMatches(k, key)) found = &val;
  }
  return found;
}

Status RecordReader::GetString(std::string_view key, std::string& out) const {
  const Value* v = Find(key);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_string())
    return Fail(Sprintf("field %.*s: expected a string", static_cast<int>(key.size()), key.data()),
                ErrorKind::kInvalidArgument);
  out = v->get<std::string>();
  return Ok();
}

Status RecordReader::GetInt(std::string_view key, int64_t& out) const {
  const Value* v = Find(key);
  if (v == nullptr || v->is_null()) return Ok();
  // The library counts unsigned numbers as integers too and parses non-negative ones as unsigned:
  // -5 is taken here, 5 below. 9223372036854775808 exceeds INT64_MAX and fails, as does the
  // floating-point 3.0.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return Ok();
  }
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v->get<uint64_t>());
    return Ok();
  }
  return Fail(Sprintf("field %.*s: expected an integer", static_cast<int>(key.size()), key.data()),
              ErrorKind::kInvalidArgument);
}

Status RecordReader::GetBool(std::string_view key, bool& out) const {
  const Value* v = Find(key);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_boolean())
    return Fail(Sprintf("field %.*s: expected a boolean", static_cast<int>(key.size()), key.data()),
                ErrorKind::kInvalidArgument);
  out = v->get<bool>();
  return Ok();
}

}  // namespace kvx::json
