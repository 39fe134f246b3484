// Routes of the registered relying servers: store and read a bootstrap token,
// bootstrap, heartbeat and the list of registrations.

#include "internal/kvx41/web/api_internal.h"
#include "internal/kvx41/web/registry_internal.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"

namespace kvx::web {
namespace {

// Reads {"server_id", "bootstrap_token"} (either may be absent).
Status decodeTokenRequest(std::string_view body, std::string& server_id, std::string& token) {
  // The parse error returns before there is a tree to clear. After that each step runs only if the
  // one before it succeeded, and control always reaches the wipe, so a token does not linger in
  // the parsed tree even when a field has the wrong type. The copy left in `token` is the caller's
  // to wipe.
  auto v = json::Parse(body);
  if (!v) return std::unexpected(v.error());
  json::RecordReader rr(*v);
  Status st = rr.Check();
  if (st) st = rr.GetString("server_id", server_id);
  if (st) st = rr.GetString("bootstrap_token", token);
  wipeJsonTexts(*v);
  return st;
}

std::string secondsText(WallClock::time_point t) {
  // Drops the fraction of a second: 10:00:05.9 is written as 10:00:05.
  return json::Rfc3339Local(std::chrono::time_point_cast<std::chrono::seconds>(t));
}

int64_t unixSeconds(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// An absent value becomes JSON null, so a reader can tell it from one that is present but empty.
json::Value bytesOrNull(const OptBytes& b) {
  if (!b) return nullptr;
  return json::Base64Encode(*b);
}

// Takes the token by reference, so a caller passing a field of a shared record holds
// tokenStoreMu() until this returns.
json::Map tokenAnswer(const std::string& token, WallClock::time_point expires,
                      const std::string& server_id) {
  json::Map m = json::Map::object();
  m["bootstrap_token"] = token;
  m["expires_at"] = secondsText(expires);
  m["server_id"] = server_id;
  return m;
}

// Moves a stored registration's last-seen time to now and its expiry 24
// hours ahead; returns the new expiry and creation time.
std::pair<WallClock::time_point, WallClock::time_point> touch(
    const std::string& server_id, const std::shared_ptr<ServerRegistration>& reg) {
  std::pair<WallClock::time_point, WallClock::time_point> times;
  {
    // Both times are copied out under the same lock that sets them. Callers use the copies, so a
    // concurrent heartbeat cannot change the pair between here and their answer.
    std::lock_guard<std::mutex> lock(tokenStoreMu());
    const WallClock::time_point now = WallClock::now();
    reg->LastSeen = now;
    reg->ExpiresAt = now + kRegistrationTTL;
    times = {reg->ExpiresAt, reg->RegisteredAt};
  }
  serverRegistrations().Store(server_id, reg);
  saveTokens();
  return times;
}

}  // namespace

// The server need not be registered yet: the token then sits only in the bootstrap table. When a
// registration exists it gets a copy of the token and expiry.
Response handleStoreBootstrapToken(Server& s, const Request& r) {
  std::string server_id;
  std::string token;
  // Set up before decoding so that the error returns below also clear whatever was read.
  WipeOnExit<std::string> wipe(token);
  if (Status st = decodeTokenRequest(r.body, server_id, token); !st) {
    registryEvent(s, "TOKEN_STORE_ERROR", "Invalid request", st.error().message());
    return JSONError("Invalid request", 400);
  }
  if (server_id.empty() || token.empty()) return JSONError("Server ID and token required", 400);

  auto info = std::make_shared<BootstrapTokenInfo>();
  info->Token = token;
  info->ExpiresAt = WallClock::now() + kBootstrapTokenTTL;
  // The monotonic reading that goes with the expiry in the audit text.
  const auto mono = std::chrono::steady_clock::now() + kBootstrapTokenTTL;
  // Copied before the record goes into the shared table; from then on its fields are read under
  // tokenStoreMu(), and the code below needs the expiry without it.
  const WallClock::time_point expires = info->ExpiresAt;
  bootstrapTokens().Store(server_id, info);
  if (auto reg = serverRegistrations().Load(server_id); reg != nullptr) {
    {
      std::lock_guard<std::mutex> lock(tokenStoreMu());
      reg->BootstrapToken = token;
      reg->TokenExpiresAt = expires;
    }
    serverRegistrations().Store(server_id, reg);
  }
  saveTokens();
  registryEvent(s, "TOKEN_STORED",
                Sprintf("Bootstrap token stored server=%s, expires=%s", server_id.c_str(),
                        longTimeText(expires, mono).c_str()),
                "INFO");
  json::Value ok = json::Value::object();
  ok["success"] = true;
  return sendAPIResponse(ok, 200);
}

Response handleGetBootstrapToken(Server&, const Request& r) {
  const std::string server_id = r.Query("server_id");
  if (server_id.empty()) return JSONError("server_id required", 400);
  if (auto tok = bootstrapTokens().Load(server_id); tok != nullptr) {
    std::lock_guard<std::mutex> lock(tokenStoreMu());
    return sendAPIResponse(tokenAnswer(tok->Token, tok->ExpiresAt, server_id), 200);
  }
  // No entry in the bootstrap table: fall back to the copy that handleStoreBootstrapToken keeps in
  // the registration.
  const auto reg = serverRegistrations().Load(server_id);
  if (reg == nullptr) return JSONError("Server not found", 404);
  std::lock_guard<std::mutex> lock(tokenStoreMu());
  if (reg->BootstrapToken.empty()) {
    return JSONError("No bootstrap token found for this server", 404);
  }
  return sendAPIResponse(tokenAnswer(reg->BootstrapToken, reg->TokenExpiresAt, server_id), 200);
}

// Checks the token first, then its expiry, then the registration. A missing token and a wrong one
// get the same 401 answer and differ only in the event text; "Token expired" is told only to a
// caller who sent the matching token.
Response handleServerBootstrap(Server& s, const Request& r) {
  std::string server_id;
  std::string token;
  WipeOnExit<std::string> wipe(token);
  if (Status st = decodeTokenRequest(r.body, server_id, token); !st) {
    registryEvent(s, "BOOTSTRAP_ERROR", "Invalid request", st.error().message());
    return JSONError("Invalid request", 400);
  }
  if (server_id.empty() || token.empty()) return JSONError("Server ID and token required", 400);

  const auto stored = bootstrapTokens().Load(server_id);
  if (stored == nullptr) {
    registryEvent(s, "BOOTSTRAP_ERROR", Sprintf("No token found for server=%s", server_id.c_str()),
                  "ERROR");
    return JSONError("Invalid token", 401);
  }
  // Both verdicts are reached under the lock and acted on after it is released, so the table
  // change, the save and the events run without the mutex.
  bool matches = false;
  bool expired = false;
  {
    std::lock_guard<std::mutex> lock(tokenStoreMu());
    // Constant-time comparison, so the response time does not show how much of a guess was right.
    matches = crypto::ConstantTimeEqual(crypto::AsBytes(stored->Token), crypto::AsBytes(token));
    // Strictly later: a token is still accepted at the exact instant of its expiry.
    expired = WallClock::now() > stored->ExpiresAt;
  }
  if (!matches) {
    registryEvent(s, "BOOTSTRAP_ERROR", Sprintf("Token mismatch for server=%s", server_id.c_str()),
                  "ERROR");
    return JSONError("Invalid token", 401);
  }
  if (expired) {
    // Passing the loaded record limits the removal to the entry just judged; a fresh token stored
    // meanwhile stays.
    bootstrapTokens().DeleteIf(server_id, stored);
    saveTokens();
    registryEvent(s, "BOOTSTRAP_ERROR", Sprintf("Token expired for server=%s", server_id.c_str()),
                  "ERROR");
    return JSONError("Token expired", 401);
  }
  const auto reg = serverRegistrations().Load(server_id);
  if (reg == nullptr) {
    registryEvent(s, "BOOTSTRAP_ERROR", Sprintf("Server not found server=%s", server_id.c_str()),
                  "ERROR");
    return JSONError("Server not found", 404);
  }
  // Must come before the lock below: touch() takes the same mutex, which is not recursive.
  const auto [expires, created] = touch(server_id, reg);

  json::Value v = json::Value::object();
  {
    std::lock_guard<std::mutex> lock(tokenStoreMu());
    v["success"] = true;
    v["fingerprint"] = reg->Fingerprint;
    // Left out when empty, unlike the key fields, which are present as null when unset.
    if (!reg->DeviceName.empty()) v["device_name"] = reg->DeviceName;
    v["dilithium_public"] = bytesOrNull(reg->DilithiumPublic);
    v["dilithium_private"] = bytesOrNull(reg->DilithiumPrivate);
    v["ed25519_public"] = bytesOrNull(reg->Ed25519Public);
    v["ed25519_private"] = bytesOrNull(reg->Ed25519Private);
    v["master_mnemonic"] = reg->MasterMnemonic;
    v["pepper"] = bytesOrNull(reg->Pepper);
  }
  v["users"] = json::Value::object();
  v["word_counts"] = json::Value::object();
  v["user_knock_words"] = json::Value::object();
  // Unix seconds here, whereas the token and heartbeat answers give times as RFC 3339 text.
  v["created_at"] = unixSeconds(created);
  v["expires_at"] = unixSeconds(expires);
  registryEvent(s, "BOOTSTRAP_SUCCESS",
                Sprintf("Server bootstrap completed server=%s", server_id.c_str()), "INFO");
  // Serialise first, then wipe: the wipe clears the texts the answer is built from.
  Response answer = sendAPIResponse(v, 200);
  wipeJsonTexts(v);
  return answer;
}

Response handleServerHeartbeat(Server&, const Request& r) {
  std::string server_id;
  std::string unused;
  if (!decodeTokenRequest(r.body, server_id, unused)) return JSONError("Invalid request", 400);
  Wipe(unused);
  // An empty id skips the lookup and gets the same 404 as an unknown one.
  const auto reg = server_id.empty() ? nullptr : serverRegistrations().Load(server_id);
  if (reg == nullptr) return JSONError("Server not found", 404);
  const auto [expires, created] = touch(server_id, reg);
  (void)created;
  json::Map m = json::Map::object();
  m["expires_at"] = secondsText(expires);
  m["status"] = "ok";
  return sendAPIResponse(m, 200);
}

Response handleServerList(Server& s, const Request& r) {
  if (!hasValidToken(s, r)) return JSONError("Unauthorized", 401);
  // Stays null, not an empty array, when nothing is registered.
  json::Value list = nullptr;
  {
    // The snapshot fixes which registrations are listed; their fields can still change, so they
    // are read under the mutex.
    const auto all = serverRegistrations().Snapshot();
    std::lock_guard<std::mutex> lock(tokenStoreMu());
    for (const auto& [id, reg] : all) list.push_back(registrationJSON(*reg));
  }
  Response answer = sendAPIResponse(list, 200);
  wipeJsonTexts(list);
  return answer;
}

}  // namespace kvx::web
