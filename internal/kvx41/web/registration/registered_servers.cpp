// Routes of the registered relying servers: store and read a bootstrap token,
// bootstrap, heartbeat and the list of registrations.

#include "internal/kvx41/web/generation/generation_api.h"
#include "internal/kvx41/web/registration/registration.h"
#include "internal/kvx41/web/registration/token_tables.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/json_record.h"
#include "pkg/shared/base/time_text.h"

namespace kvx::web {
namespace {

// Reads {"server_id", "bootstrap_token"} (either may be absent).
Status decodeTokenRequest(std::string_view body, std::string& server_id, std::string& token) {
  // Neither field is required here, so callers test for the empty strings themselves.
  return json::DecodeTexts(body, {{"server_id", &server_id}, {"bootstrap_token", &token}});
}

// Drops the fraction: 10:20:30.9 is written as 10:20:30.
std::string secondsText(WallClock::time_point t) {
  return Rfc3339Local(std::chrono::time_point_cast<std::chrono::seconds>(t));
}

int64_t unixSeconds(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

json::Map tokenAnswer(const std::string& token, WallClock::time_point expires,
                      const std::string& server_id) {
  json::Map m = json::Map::object();
  m["bootstrap_token"] = token;
  m["expires_at"] = secondsText(expires);
  m["server_id"] = server_id;
  return m;
}

// Stores a copy of the registration with its last-seen time now and its
// expiry 24 hours ahead; returns the copy.
RegistrationPtr touch(RegistrationPtr& stored) {
  // Others may still hold the old record through its shared pointer, so a changed copy takes its
  // place instead of an edit.
  auto reg = std::make_shared<ServerRegistration>(*stored);
  // One clock reading serves both fields, so the expiry is exactly 24 hours after the last-seen
  // time.
  const WallClock::time_point now = WallClock::now();
  reg->LastSeen = now;
  reg->ExpiresAt = now + kRegistrationTTL;
  stored = reg;
  return reg;
}

}  // namespace

// Stores or replaces a server's token. The server need not be registered yet; if it is, its
// registration gets the same token and expiry.
Response handleStoreBootstrapToken(Server& s, const Request& r) {
  std::string server_id;
  std::string token;
  // Declared before decoding so that every return below wipes the token, and after the string so
  // that it runs while the string still exists.
  WipeOnExit<std::string> wipe(token);
  if (Status st = decodeTokenRequest(r.body, server_id, token); !st) {
    registryEvent(s, "TOKEN_STORE_ERROR", "Invalid request", st.error().message());
    return JSONError("Invalid request", 400);
  }
  if (server_id.empty() || token.empty()) return JSONError("Server ID and token required", 400);

  auto info = std::make_shared<BootstrapTokenInfo>();
  info->Token = token;
  // The lifetime is 24 * 365 hours, so a token stored on 2026-12-15 expires on 2027-12-15.
  info->ExpiresAt = WallClock::now() + kBootstrapTokenTTL;
  // The monotonic reading that goes with the expiry in the audit text.
  const auto mono = std::chrono::steady_clock::now() + kBootstrapTokenTTL;
  const WallClock::time_point expires = info->ExpiresAt;
  // Both tables change in one commit, so the token entry and the registration's copy cannot drift
  // apart. Returning true asks for the write.
  const Status saved = tokenStore(s).Commit([&](TokenTables& t) {
    t.tokens.insert_or_assign(server_id, info);
    if (auto it = t.servers.find(server_id); it != t.servers.end()) {
      auto reg = std::make_shared<ServerRegistration>(*it->second);
      reg->BootstrapToken = token;
      reg->TokenExpiresAt = expires;
      it->second = std::move(reg);
    }
    return true;
  });
  if (!saved) return saveFailed(s, "store token server=" + server_id, saved.error());
  // Logged only once the commit has succeeded, with the server and the expiry but not the token.
  registryEvent(s, "TOKEN_STORED",
                Sprintf("Bootstrap token stored server=%s, expires=%s", server_id.c_str(),
                        longTimeText(expires, mono).c_str()),
                "INFO");
  json::Value ok = json::Value::object();
  ok["success"] = true;
  return sendAPIResponse(ok, 200);
}

// Looks in the token table first and falls back to the copy kept in the registration; both give an
// answer of the same shape.
Response handleGetBootstrapToken(Server& s, const Request& r) {
  const std::string server_id = r.Query("server_id");
  if (server_id.empty()) return JSONError("server_id required", 400);
  // Both lookups use this one pointer, so a commit between them cannot mix old and new tables.
  const auto tables = tokenStore(s).Current();
  if (auto tok = tables->tokens.find(server_id); tok != tables->tokens.end()) {
    return sendAPIResponse(tokenAnswer(tok->second->Token, tok->second->ExpiresAt, server_id), 200);
  }
  const auto reg = tables->servers.find(server_id);
  if (reg == tables->servers.end()) return JSONError("Server not found", 404);
  if (reg->second->BootstrapToken.empty()) {
    return JSONError("No bootstrap token found for this server", 404);
  }
  return sendAPIResponse(
      tokenAnswer(reg->second->BootstrapToken, reg->second->TokenExpiresAt, server_id), 200);
}

// Checks token, expiry and registration in turn, then repeats the token and registration checks
// inside the commit that renews the registration, and answers with its keys.
Response handleServerBootstrap(Server& s, const Request& r) {
  std::string server_id;
  std::string token;
  WipeOnExit<std::string> wipe(token);
  if (Status st = decodeTokenRequest(r.body, server_id, token); !st) {
    registryEvent(s, "BOOTSTRAP_ERROR", "Invalid request", st.error().message());
    return JSONError("Invalid request", 400);
  }
  if (server_id.empty() || token.empty()) return JSONError("Server ID and token required", 400);

  // Kept for the whole call: the expiry branch compares this pointer to see whether the entry was
  // replaced.
  const TokenPtr stored = tokenStore(s).Token(server_id);
  if (stored == nullptr) {
    // The client gets the same answer as for a wrong token; only the audit event tells the two
    // apart.
    registryEvent(s, "BOOTSTRAP_ERROR", Sprintf("No token found for server=%s", server_id.c_str()),
                  "ERROR");
    return JSONError("Invalid token", 401);
  }
  // The comparison takes no less time for an early difference, so timing does not show how much of
  // a guess was right.
  auto matches = [&](const BootstrapTokenInfo& t) {
    return crypto::ConstantTimeEqual(crypto::AsBytes(t.Token), crypto::AsBytes(token));
  };
  auto mismatch = [&] {
    registryEvent(s, "BOOTSTRAP_ERROR", Sprintf("Token mismatch for server=%s", server_id.c_str()),
                  "ERROR");
    return JSONError("Invalid token", 401);
  };
  // Tested before the expiry, so only a caller holding the right token learns that it has expired.
  if (!matches(*stored)) return mismatch();
  if (WallClock::now() > stored->ExpiresAt) {
    // Removed only while it is still the token found expired.
    const Status saved = tokenStore(s).Commit([&](TokenTables& t) {
      const auto it = t.tokens.find(server_id);
      // Pointers are compared, not texts: storing the same text again makes a new entry with a new
      // expiry, which must stay.
      if (it == t.tokens.end() || it->second != stored) return false;
      t.tokens.erase(it);
      return true;
    });
    if (!saved) return saveFailed(s, "bootstrap server=" + server_id, saved.error());
    registryEvent(s, "BOOTSTRAP_ERROR", Sprintf("Token expired for server=%s", server_id.c_str()),
                  "ERROR");
    return JSONError("Token expired", 401);
  }
  auto notFound = [&] {
    registryEvent(s, "BOOTSTRAP_ERROR", Sprintf("Server not found server=%s", server_id.c_str()),
                  "ERROR");
    return JSONError("Server not found", 404);
  };
  // Answers an unknown server without queuing a commit; the commit looks again, since the
  // registration may go in between.
  if (tokenStore(s).Registration(server_id) == nullptr) return notFound();

  // The registration is touched only while the token still opens it: a token
  // replaced meanwhile (a new registration, a stored token) no longer does.
  bool token_holds = true;
  RegistrationPtr reg;
  const Status saved = tokenStore(s).Commit([&](TokenTables& t) {
    const auto tok = t.tokens.find(server_id);
    token_holds = tok != t.tokens.end() && matches(*tok->second);
    const auto it = t.servers.find(server_id);
    // Returning false changes nothing and is not an error, so the reason is left in token_holds
    // and reg for the checks after the commit.
    if (!token_holds || it == t.servers.end()) return false;
    reg = touch(it->second);
    return true;
  });
  if (!saved) return saveFailed(s, "bootstrap server=" + server_id, saved.error());
  // Must come before the null check: if t2 replaced t1 after the first check, reg is null too, and
  // the answer would wrongly be "Server not found".
  if (!token_holds) return mismatch();
  if (reg == nullptr) return notFound();

  json::Value v = json::Value::object();
  v["success"] = true;
  using enum KeyField;
  // reg is the renewed copy, so the expiry sent below is already the new one.
  putKeyFields(v, *reg,
               {kFingerprint, kDeviceName, kDilithiumPublic, kDilithiumPrivate, kEd25519Public,
                kEd25519Private, kMasterMnemonic, kPepper});
  v["users"] = json::Value::object();
  v["word_counts"] = json::Value::object();
  v["user_knock_words"] = json::Value::object();
  // Times go out as numbers of Unix seconds here, while the token and heartbeat answers use text.
  v["created_at"] = unixSeconds(reg->RegisteredAt);
  v["expires_at"] = unixSeconds(reg->ExpiresAt);
  registryEvent(s, "BOOTSTRAP_SUCCESS",
                Sprintf("Server bootstrap completed server=%s", server_id.c_str()), "INFO");
  Response answer = sendAPIResponse(v, 200);
  // Wiped only after the answer is built from it, since v holds private keys and the mnemonic.
  json::WipeTexts(v);
  return answer;
}

Response handleServerHeartbeat(Server& s, const Request& r) {
  std::string server_id;
  // Needed only because the shared decoder takes both fields.
  std::string unused;
  if (!decodeTokenRequest(r.body, server_id, unused)) return JSONError("Invalid request", 400);
  Wipe(unused);
  if (server_id.empty() || tokenStore(s).Registration(server_id) == nullptr) {
    return JSONError("Server not found", 404);
  }
  // Applied to the registration stored when the change is made, never to the
  // one read above: a registration replaced meanwhile is not put back.
  RegistrationPtr reg;
  const Status saved = tokenStore(s).Commit([&](TokenTables& t) {
    const auto it = t.servers.find(server_id);
    if (it == t.servers.end()) return false;
    reg = touch(it->second);
    return true;
  });
  if (!saved) return saveFailed(s, "heartbeat server=" + server_id, saved.error());
  // The commit succeeded but found no registration: it went away after the check above.
  if (reg == nullptr) return JSONError("Server not found", 404);
  json::Map m = json::Map::object();
  m["expires_at"] = secondsText(reg->ExpiresAt);
  m["status"] = "ok";
  return sendAPIResponse(m, 200);
}

Response handleServerList(Server& s, const Request&) {
  // Stays null unless a registration is added, so an empty table answers null and not [].
  json::Value list = nullptr;
  for (const auto& [id, reg] : tokenStore(s).Current()->servers) {
    list.push_back(registrationJSON(*reg));
  }
  Response answer = sendAPIResponse(list, 200);
  // The records carry private keys and tokens, so this copy is wiped once the answer has been
  // built.
  json::WipeTexts(list);
  return answer;
}

}  // namespace kvx::web
