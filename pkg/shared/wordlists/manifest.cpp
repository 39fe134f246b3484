// Reading the manifest text into Checksums.

#include "pkg/shared/base/format.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/wordlists/wordlists_internal.h"

namespace kvx::wordlists {
namespace {

// An absent key counts as success and leaves out untouched. Each read runs only while st still
// holds success, so the first failing field ends the chain and its error is the one wrapped with
// the key.
Status readEntry(const json::RecordReader& top, std::string_view key, ListChecksum& out) {
  const json::Value* member = top.Find(key);
  if (member == nullptr) return Ok();
  const json::RecordReader entry(*member);
  Status st = entry.Check();
  if (st) st = entry.GetString("file", out.File);
  if (st) st = entry.GetString("algorithm", out.Algorithm);
  if (st) st = entry.GetString("checksum", out.Checksum);
  if (st) st = entry.GetInt("count", out.Count);
  if (!st) return FailWrap(key, st.error());
  return Ok();
}

}  // namespace

// The text {} parses successfully into three empty entries; loadAndVerify then rejects them,
// because an empty checksum never equals a computed digest.
Result<Checksums> parseChecksums(std::string_view text) {
  KVX_ASSIGN_OR_RETURN(const json::Value doc, json::Parse(text));
  const json::RecordReader top(doc);
  KVX_RETURN_IF_ERROR(top.Check());
  Checksums c;
  KVX_RETURN_IF_ERROR(readEntry(top, "firstname", c.Firstname));
  KVX_RETURN_IF_ERROR(readEntry(top, "lastname", c.Lastname));
  KVX_RETURN_IF_ERROR(readEntry(top, "fingerprint", c.Fingerprint));
  return c;
}

}  // namespace kvx::wordlists
