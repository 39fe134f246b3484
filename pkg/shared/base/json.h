#pragma once
// JSON as the service writes and reads it.
//
// Writing: compact text, records in the order their fields were added
// (ordered objects), maps with keys in ascending byte order (plain objects),
// "<", ">" and "&" written as \u003c, \u003e, \u0026, U+2028/U+2029 escaped,
// invalid UTF-8 replaced by U+FFFD.
//
// Reading: one JSON value from the start of a body (anything after it is
// ignored); record fields are looked up without regard to letter case, the
// last matching key wins, null leaves a field unset, a value of the wrong
// type is a decoding failure.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/error.h"

namespace kvx::json {

using Value = nlohmann::ordered_json;  // records: fields in insertion order
using Map = nlohmann::json;            // maps: keys sorted

// Serialises v (no trailing newline). Never fails.
std::string Marshal(const Value& v);
std::string Marshal(const Map& v);
// Marshal plus a trailing newline: the form of every JSON answer.
std::string Encode(const Value& v);
std::string Encode(const Map& v);
// Like Marshal, indented by two spaces per level (no trailing newline).
std::string MarshalIndent(const Value& v);

// Overwrites every text inside v (keys excepted) with zeros, for trees that
// held secrets or plaintext.
void WipeTexts(Value& v);

// Standard Base64 with padding, as byte arrays are written.
std::string Base64Encode(crypto::ByteView data);
// Fails on anything that is not padded standard Base64.
Result<Bytes> Base64Decode(std::string_view text);

// Parses one JSON value from the start of body. Fails on empty or malformed
// input with a message describing the fault.
Result<Value> Parse(std::string_view body);
// Like Parse, for a text that must be one JSON value and nothing else (a
// stored file): anything but white space after the value is a failure.
Result<Value> ParseWhole(std::string_view text);

// Reads the fields of a parsed request record. Each getter leaves `out`
// unchanged when the key is absent or null and fails when the value has the
// wrong type. Parse errors of a non-object value surface from Check().
class RecordReader {
 public:
  explicit RecordReader(const Value& v) : v_(v) {}
  // Fails unless the value is an object or null.
  Status Check() const;
  Status GetString(std::string_view key, std::string& out) const;
  Status GetInt(std::string_view key, int64_t& out) const;
  Status GetBool(std::string_view key, bool& out) const;
  // The raw member (last case-insensitive match), or nullptr.
  const Value* Find(std::string_view key) const;

 private:
  const Value& v_;
};

}  // namespace kvx::json
