// JSON forms of the identity records.
#include <string>

#include "internal/kvx41/core/identity.h"
#include "pkg/shared/base/format.h"

namespace kvx::core {
namespace {

// Writes the two identity records as JSON objects and reads Identity back. The identity store
// saves and loads through this pair, so a key renamed in the writer must be renamed in the reader
// too. Optional Identity members are left out when empty or zero, whereas a ZORVIdentity is
// written whole.
void putIfNotEmpty(json::Value& v, const char* key, const std::string& s) {
  if (!s.empty()) v[key] = s;
}

// Zero stands for "not set" here, so a device ID of 0 and no device ID give the same JSON.
void putIfNotZero(json::Value& v, const char* key, int64_t n) {
  if (n != 0) v[key] = n;
}

void putBytesIfNotEmpty(json::Value& v, const char* key, const Bytes& b) {
  if (!b.empty()) v[key] = json::Base64Encode(b);
}

// Byte members are Base64 texts; absent or null leaves `out` unchanged.
Status getBytes(const json::RecordReader& r, const char* key, Bytes& out) {
  const json::Value* v = r.Find(key);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_string())
    return Fail(Sprintf("field %s: expected a Base64 string", key), ErrorKind::kInvalidArgument);
  auto decoded = json::Base64Decode(v->get<std::string>());
  if (!decoded) return FailWrap(Sprintf("field %s", key), decoded.error());
  // Assigned only once decoding has succeeded, so a malformed text leaves `out` as it was.
  out = std::move(*decoded);
  return Ok();
}

}  // namespace

// Type, index, fingerprint, version and creation time are written even when empty or zero; the
// other members appear only when set.
json::Value ToJson(const Identity& id) {
  json::Value v = json::Value::object();
  v["type"] = id.Type;
  v["index"] = id.Index;
  putIfNotZero(v, "device_id", id.DeviceID);
  putIfNotEmpty(v, "device_name", id.DeviceName);
  v["fingerprint"] = id.Fingerprint;
  v["version"] = id.Version;
  putIfNotEmpty(v, "first_name", id.FirstName);
  putIfNotEmpty(v, "last_name", id.LastName);
  putIfNotEmpty(v, "user_identity", id.UserIdentity);
  putIfNotEmpty(v, "server_id", id.ServerID);
  putBytesIfNotEmpty(v, "dilithium_public", id.DilithiumPublicKey);
  putBytesIfNotEmpty(v, "ed25519_public", id.Ed25519PublicKey);
  v["created_at"] = id.CreatedAt;
  return v;
}

// Nothing is skipped: an empty first name still appears as an empty string.
json::Value ToJson(const ZORVIdentity& id) {
  json::Value v = json::Value::object();
  v["identity_index"] = id.IdentityIndex;
  v["first_name"] = id.FirstName;
  v["last_name"] = id.LastName;
  v["full_name"] = id.FullName;
  v["user_identity"] = id.UserIdentity;
  v["fingerprint"] = id.Fingerprint;
  v["full_fp"] = id.FullFP;
  v["mode"] = id.Mode;
  v["created_at"] = id.CreatedAt;
  return v;
}

// Reading stops at the first member that fails, and that error is returned; the partly filled
// record is dropped, so a caller gets a complete result or none.
Result<Identity> IdentityFromJson(const json::Value& v) {
  const json::RecordReader r(v);
  KVX_RETURN_IF_ERROR(r.Check());
  Identity id;
  KVX_RETURN_IF_ERROR(r.GetString("type", id.Type));
  KVX_RETURN_IF_ERROR(r.GetInt("index", id.Index));
  KVX_RETURN_IF_ERROR(r.GetInt("device_id", id.DeviceID));
  KVX_RETURN_IF_ERROR(r.GetString("device_name", id.DeviceName));
  KVX_RETURN_IF_ERROR(r.GetString("fingerprint", id.Fingerprint));
  KVX_RETURN_IF_ERROR(r.GetInt("version", id.Version));
  KVX_RETURN_IF_ERROR(r.GetString("first_name", id.FirstName));
  KVX_RETURN_IF_ERROR(r.GetString("last_name", id.LastName));
  KVX_RETURN_IF_ERROR(r.GetString("user_identity", id.UserIdentity));
  KVX_RETURN_IF_ERROR(r.GetString("server_id", id.ServerID));
  KVX_RETURN_IF_ERROR(getBytes(r, "dilithium_public", id.DilithiumPublicKey));
  KVX_RETURN_IF_ERROR(getBytes(r, "ed25519_public", id.Ed25519PublicKey));
  KVX_RETURN_IF_ERROR(r.GetInt("created_at", id.CreatedAt));
  return id;
}

}  // namespace kvx::core
