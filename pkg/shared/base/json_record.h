#pragma once
// Decoding of a request record: one JSON value read through a RecordReader,
// after which every text of the parsed tree is wiped (a request may carry a
// secret or a passphrase, and members nobody reads may hold anything a
// client sent).

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/shared/base/error.h"
#include "pkg/shared/base/json.h"

namespace kvx::json {

// Parses body (Parse), checks that the value reads as a record
// (RecordReader::Check), hands a reader of it to `read`, then wipes every
// text of the parsed tree, also when a step failed. Returns the first
// failure: Parse's, Check's or the one `read` returns. What `read` copied out
// of the tree is the caller's to wipe.
Status DecodeRecord(std::string_view body, const std::function<Status(const RecordReader&)>& read);

// DecodeRecord reading the named text members in order into their targets;
// reading stops at the first member of the wrong type.
Status DecodeTexts(std::string_view body,
                   std::initializer_list<std::pair<std::string_view, std::string*>> fields);

}  // namespace kvx::json
