// Reading JSON. Request bodies carry secrets, so the reader works on the
// caller's buffer in place: no stream or string copy of the body, and the
// only scratch space (a text being unescaped) wipes itself. The grammar and
// the checks are those of RFC 8259: UTF-8 that is not well formed, raw
// control characters and lone surrogate escapes are refused. Numbers are
// handed to the library as their own short text, so they read exactly as
// it reads them. Error messages name the fault and the byte offset, never
// the text read.

#include <algorithm>
#include <cstdint>

#include "pkg/shared/base/format.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/base/secret.h"

namespace kvx::json {
namespace {

// Deeper nesting than any record of the service; bounds the recursion.
constexpr int kMaxDepth = 512;

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // One value from the start; with `whole`, only white space may follow it.
  Result<Value> Document(bool whole) {
    if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte order mark
    Value v;
    KVX_RETURN_IF_ERROR(Wiped(ReadValue(v, 0), v));
    if (whole) {
      SkipSpace();
      if (!AtEnd()) {
        WipeTexts(v);
        return Bad("text after the value");
      }
    }
    return v;
  }

 private:
  std::unexpected<Error> Bad(std::string_view what) const {
    return Fail(
        Sprintf("invalid JSON: %.*s at byte %zu", static_cast<int>(what.size()), what.data(), pos_),
        ErrorKind::kInvalidArgument);
  }

  // A value left half read by a failure may already hold texts of the
  // body: they are wiped before it goes.
  static Status Wiped(Status st, Value& partial) {
    if (!st) WipeTexts(partial);
    return st;
  }

  bool AtEnd() const { return pos_ >= in_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(in_[pos_]); }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      ++pos_;
    }
  }

  Status ReadValue(Value& out, int depth) {
    SkipSpace();
    if (AtEnd()) return Bad("unexpected end of input");
    switch (Peek()) {
      case '{':
        return ReadObject(out, depth + 1);
      case '[':
        return ReadArray(out, depth + 1);
      case '"': {
        WipingString text;
        KVX_RETURN_IF_ERROR(ReadString(text));
        out = std::string(text.data(), text.size());
        return Ok();
      }
      case 't':
        return ReadLiteral("true", Value(true), out);
      case 'f':
        return ReadLiteral("false", Value(false), out);
      case 'n':
        return ReadLiteral("null", Value(nullptr), out);
      default:
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) return ReadNumber(out);
        return Bad("unexpected character");
    }
  }

  Status ReadLiteral(std::string_view word, Value v, Value& out) {
    if (in_.substr(pos_, word.size()) != word) return Bad("invalid literal");
    pos_ += word.size();
    out = std::move(v);
    return Ok();
  }

  Status ReadObject(Value& out, int depth) {
    if (depth > kMaxDepth) return Bad("nesting too deep");
    ++pos_;  // '{'
    out = Value::object();
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
      ++pos_;
      return Ok();
    }
    for (;;) {
      SkipSpace();
      if (AtEnd() || Peek() != '"') return Bad("expected a member name");
      WipingString key;
      KVX_RETURN_IF_ERROR(ReadString(key));
      SkipSpace();
      if (AtEnd() || Peek() != ':') return Bad("expected ':'");
      ++pos_;
      Value member;
      KVX_RETURN_IF_ERROR(Wiped(ReadValue(member, depth), member));
      // A repeated name keeps its first place and takes the last value.
      out[std::string(key.data(), key.size())] = std::move(member);
      SkipSpace();
      if (AtEnd()) return Bad("unexpected end of input");
      if (Peek() == '}') {
        ++pos_;
        return Ok();
      }
      if (Peek() != ',') return Bad("expected ',' or '}'");
      ++pos_;
    }
  }

  Status ReadArray(Value& out, int depth) {
    if (depth > kMaxDepth) return Bad("nesting too deep");
    ++pos_;  // '['
    out = Value::array();
    SkipSpace();
    if (!AtEnd() && Peek() == ']') {
      ++pos_;
      return Ok();
    }
    for (;;) {
      Value item;
      KVX_RETURN_IF_ERROR(Wiped(ReadValue(item, depth), item));
      out.push_back(std::move(item));
      SkipSpace();
      if (AtEnd()) return Bad("unexpected end of input");
      if (Peek() == ']') {
        ++pos_;
        return Ok();
      }
      if (Peek() != ',') return Bad("expected ',' or ']'");
      ++pos_;
    }
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; the longest such text.
  Status ReadNumber(Value& out) {
    const size_t start = pos_;
    auto digits = [this] {
      const size_t from = pos_;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
      return pos_ - from;
    };
    if (Peek() == '-') ++pos_;
    if (AtEnd() || Peek() < '0' || Peek() > '9') return Bad("invalid number");
    if (Peek() == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (digits() == 0) return Bad("invalid number");
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (digits() == 0) return Bad("invalid number");
    }
    try {
      out = Value::parse(in_.substr(start, pos_ - start));
    } catch (const nlohmann::json::exception&) {
      return Bad("number out of range");
    }
    return Ok();
  }

  // Four hex digits after "\u".
  Result<uint32_t> ReadHex4() {
    if (in_.size() - pos_ < 4) return Bad("invalid \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = Peek();
      uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return Bad("invalid \\u escape");
      }
      v = v << 4 | d;
      ++pos_;
    }
    return v;
  }

  static void AppendUtf8(WipingString& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  Status ReadEscape(WipingString& out) {
    ++pos_;  // '\'
    if (AtEnd()) return Bad("unexpected end of input");
    const unsigned char c = Peek();
    ++pos_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(static_cast<char>(c));
        return Ok();
      case 'b':
        out.push_back('\b');
        return Ok();
      case 'f':
        out.push_back('\f');
        return Ok();
      case 'n':
        out.push_back('\n');
        return Ok();
      case 'r':
        out.push_back('\r');
        return Ok();
      case 't':
        out.push_back('\t');
        return Ok();
      case 'u':
        break;
      default:
        return Bad("invalid escape");
    }
    KVX_ASSIGN_OR_RETURN(uint32_t cp, ReadHex4());
    if (cp >= 0xDC00 && cp <= 0xDFFF) return Bad("lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (in_.substr(pos_, 2) != "\\u") return Bad("lone high surrogate");
      pos_ += 2;
      KVX_ASSIGN_OR_RETURN(uint32_t low, ReadHex4());
      if (low < 0xDC00 || low > 0xDFFF) return Bad("lone high surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, cp);
    return Ok();
  }

  // One well-formed UTF-8 sequence of two to four bytes, copied as it is.
  Status ReadUtf8(WipingString& out) {
    const unsigned char b0 = Peek();
    size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
    } else {
      return Bad("invalid UTF-8 in a string");
    }
    if (in_.size() - pos_ < len) return Bad("invalid UTF-8 in a string");
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(in_[pos_ + k]);
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) return Bad("invalid UTF-8 in a string");
    }
    out.append(in_.substr(pos_, len));
    pos_ += len;
    return Ok();
  }

  // A string at pos_ (its opening quote), unescaped into out.
  Status ReadString(WipingString& out) {
    ++pos_;  // '"'
    // The unescaped text is never longer than the escaped one, so out never
    // grows (and leaves no copy behind) once reserved.
    size_t end = pos_;
    while (end < in_.size() && in_[end] != '"') end += in_[end] == '\\' ? 2 : 1;
    out.reserve(std::min(end, in_.size()) - pos_);
    for (;;) {
      if (AtEnd()) return Bad("unterminated string");
      const unsigned char c = Peek();
      if (c == '"') {
        ++pos_;
        return Ok();
      }
      if (c == '\\') {
        KVX_RETURN_IF_ERROR(ReadEscape(out));
      } else if (c < 0x20) {
        return Bad("control character in a string");
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
      } else {
        KVX_RETURN_IF_ERROR(ReadUtf8(out));
      }
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

Result<Value> Parse(std::string_view body) { return Reader(body).Document(false); }

Result<Value> ParseWhole(std::string_view text) { return Reader(text).Document(true); }

}  // namespace kvx::json
