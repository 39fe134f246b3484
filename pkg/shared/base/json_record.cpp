/*
 * DecodeTexts is only a callback handed to DecodeRecord, so both share one sequence of parse,
 * check, read and wipe.
 */
#include "pkg/shared/base/json_record.h"

namespace kvx::json {

Status DecodeRecord(std::string_view body, const std::function<Status(const RecordReader&)>& read) {
  auto parsed = Parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  const RecordReader reader(*parsed);
  Status st = reader.Check();
  if (st) st = read(reader);
  // Check and read report through st instead of returning early, so their failures reach this line
  // too.
  WipeTexts(*parsed);
  return st;
}

Status DecodeTexts(std::string_view body,
                   std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  return DecodeRecord(body, [&](const RecordReader& reader) -> Status {
    for (const auto& [key, out] : fields) KVX_RETURN_IF_ERROR(reader.GetString(key, *out));
    return Ok();
  });
}

}  // namespace kvx::json
