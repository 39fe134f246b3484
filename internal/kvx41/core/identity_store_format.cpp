// The store file record and the file names of the identity store.

#include <string>

#include "internal/kvx41/core/identity_store_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::core {

// Turns the store file record into JSON and back, and builds and checks the names of such files.
// Both directions use the same keys, so a written record reads back whole. The name builder
// validates nothing; its result must pass the name check before it serves as a path.
json::Value ToJson(const EncryptedFile& f) {
  json::Value v = json::Value::object();
  v["version"] = f.Version;
  v["encrypted_data"] = f.EncryptedData;
  v["salt"] = f.Salt;
  v["nonce"] = f.Nonce;
  v["created_at"] = f.CreatedAt;
  v["kdf"] = f.KDF;
  // Left out at 0, it reads back as 0, the field's initial value.
  if (f.Iterations != 0) v["iterations"] = f.Iterations;
  return v;
}

Result<EncryptedFile> EncryptedFileFromJson(const json::Value& v) {
  const json::RecordReader r(v);
  KVX_RETURN_IF_ERROR(r.Check());
  EncryptedFile f;
  KVX_RETURN_IF_ERROR(r.GetInt("version", f.Version));
  KVX_RETURN_IF_ERROR(r.GetString("encrypted_data", f.EncryptedData));
  KVX_RETURN_IF_ERROR(r.GetString("salt", f.Salt));
  KVX_RETURN_IF_ERROR(r.GetString("nonce", f.Nonce));
  KVX_RETURN_IF_ERROR(r.GetString("created_at", f.CreatedAt));
  KVX_RETURN_IF_ERROR(r.GetString("kdf", f.KDF));
  KVX_RETURN_IF_ERROR(r.GetInt("iterations", f.Iterations));
  return f;
}

// An empty UserIdentity with Index 1000 gives "user__1000.enc.json". ServerID goes in unchanged,
// so "../x" is left for checkPlainFileName to refuse.
std::string identityFileName(const Identity& id) {
  if (id.Type == kIdentityTypeServer) return "server_" + id.ServerID + ".enc.json";
  std::string user = id.UserIdentity;
  for (char& c : user) {
    if (c == ':' || c == '.') c = '_';
  }
  // Concatenated, not formatted: a NUL byte must survive to be refused.
  return "user_" + user + "_" + std::to_string(id.Index) + ".enc.json";
}

Status checkPlainFileName(std::string_view name) {
  // Two dots are refused anywhere, so "x..y.enc.json" fails too.
  const bool plain = !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
                     name.find("..") == std::string_view::npos &&
                     name.find('\0') == std::string_view::npos;
  if (plain) return Ok();
  // JSON quoting escapes a NUL byte, so c_str() does not cut the name short.
  return Fail(Sprintf("invalid identity file name %s: must name a file directly inside the store",
                      json::Marshal(json::Value(std::string(name))).c_str()),
              ErrorKind::kInvalidArgument);
}

}  // namespace kvx::core
