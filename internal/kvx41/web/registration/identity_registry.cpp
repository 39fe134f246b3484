// The identity registry: registration by proof or by master secret (which
// for a server also creates its registration, bootstrap token and setup
// result), lookup, the server and user checks, and revocation.

#include <ctime>

#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/proof_identity.h"
#include "internal/kvx41/core/server_keys.h"
#include "internal/kvx41/network/network.h"
#include "internal/kvx41/web/generation/generation_api.h"
#include "internal/kvx41/web/proof_hex.h"
#include "internal/kvx41/web/registration/registration.h"
#include "internal/kvx41/web/registration/token_tables.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/json_record.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/base/random_hex.h"

namespace kvx::web {
namespace {

using IdentityPtr = std::shared_ptr<const core::Identity>;

// One record serves both forms of registration. A non-empty Proof selects the first form,
// otherwise MasterSecret, with Passphrase, selects the second. Type then decides which number
// counts: Index for a user, DeviceID for a server. Code links a server's registration to a waiting
// setup.
struct RegisterIdentityRequest {
  std::string Code;
  SecretString Proof;
  SecretString MasterSecret;
  SecretString Passphrase;
  int64_t Index = 0;
  int64_t DeviceID = 0;
  int64_t Version = 0;
  std::string Type;
  std::string ServerID;
  std::string Username;
  std::string Fingerprint;
};

// Fills out in place, field by field. The first field that cannot be read ends the decoding with
// its error, so out may be partly filled then and must not be used.
Status decodeRegister(std::string_view body, RegisterIdentityRequest& out) {
  return json::DecodeRecord(body, [&](const json::RecordReader& rr) -> Status {
    // Only the first entry spells out std::pair: it fixes the element type of the list, and the
    // braced entries after it convert to that type.
    for (auto [key, field] : {std::pair{"code", &out.Code},
                              {"proof", &out.Proof.get()},
                              {"master_secret", &out.MasterSecret.get()},
                              {"passphrase", &out.Passphrase.get()},
                              {"type", &out.Type},
                              {"server_id", &out.ServerID},
                              {"username", &out.Username},
                              {"fingerprint", &out.Fingerprint}}) {
      KVX_RETURN_IF_ERROR(rr.GetString(key, *field));
    }
    for (auto [key, field] : {std::pair{"identity_index", &out.Index},
                              {"device_id", &out.DeviceID},
                              {"version", &out.Version}}) {
      KVX_RETURN_IF_ERROR(rr.GetInt(key, *field));
    }
    return Ok();
  });
}

int64_t nowUnix() { return static_cast<int64_t>(std::time(nullptr)); }

Response badRequest() { return JSONError("Invalid request", 400); }

// The type and range checks shared by both forms; an empty answer passes.
std::optional<Response> checkTypeAndRange(const RegisterIdentityRequest& req) {
  // Type is checked first because the range checks below do nothing for a type they don't know; an
  // unknown one would otherwise pass.
  if (req.Type != "user" && req.Type != "server") {
    return JSONError("Type must be 'user' or 'server'", 400);
  }
  // Both ends of the range are allowed. The number that belongs to the other type is not looked
  // at: a user's device_id or a server's identity_index cannot cause a refusal here.
  if (req.Type == "user" && (req.Index < core::kMinUserIndex || req.Index > core::kMaxUserIndex)) {
    return JSONError(
        Sprintf("User index must be between %d and %d", static_cast<int>(core::kMinUserIndex),
                static_cast<int>(core::kMaxUserIndex)),
        400);
  }
  if (req.Type == "server" &&
      (req.DeviceID < core::kMinDeviceID || req.DeviceID > core::kMaxDeviceID)) {
    return JSONError(
        Sprintf("Device ID must be between %d and %d", static_cast<int>(core::kMinDeviceID),
                static_cast<int>(core::kMaxDeviceID)),
        400);
  }
  return std::nullopt;
}

// Both forms end with this answer. The fingerprint also stands at the top level, beside the
// identity object, so a client can read it without opening that object.
Response registeredAnswer(const core::Identity& id) {
  json::Value v = json::Value::object();
  v["success"] = true;
  v["identity"] = core::ToJson(id);
  v["fingerprint"] = id.Fingerprint;
  return sendAPIResponse(v, 200);
}

// Creates the server's bootstrap token and registration record (replacing
// any earlier ones) and writes the token file; nothing is stored when the
// write fails.
Status storeServerRegistration(Server& s, std::shared_ptr<ServerRegistration> reg) {
  auto token = RandomHex32();
  // One reading of the clock serves every time set below, so the token's lifetime and the
  // registration's are counted from the same moment.
  const WallClock::time_point now = WallClock::now();
  auto info = std::make_shared<BootstrapTokenInfo>();
  if (token) info->Token = std::move(*token);
  info->ExpiresAt = now + kBootstrapTokenTTL;
  reg->RegisteredAt = now;
  reg->LastSeen = now;
  reg->ExpiresAt = now + kRegistrationTTL;
  // The registration repeats the token and its expiry, so that the entries written to the two
  // tables agree with each other.
  reg->BootstrapToken = info->Token;
  reg->TokenExpiresAt = info->ExpiresAt;
  const std::string id = reg->ServerID;
  // Both tables change within one Commit under the same server ID. insert_or_assign lets a server
  // register again: its new token and record replace the old pair together.
  return tokenStore(s).Commit([&](TokenTables& t) {
    t.tokens.insert_or_assign(id, info);
    t.servers.insert_or_assign(id, reg);
    return true;
  });
}

// Tells the setup waiting under code that its server is registered. It runs after the registration
// was stored and returns nothing, so an unknown code leaves only a log line and a warning event,
// and the request still succeeds.
void completeSetupWithProof(Server& s, const std::string& code,
                            std::shared_ptr<ServerSetupResult> result) {
  Logf("🔍 Attempting to notify pending registration for code: %s", code.c_str());
  const std::string server = result->ServerID;
  // Load leaves the record under its code, and the shared pointer keeps it alive here even if its
  // expiry timer removes it from the table meanwhile.
  const auto p = pendingServerRegistrations(s).Load(code);
  if (p == nullptr) {
    Logf("⚠️ No pending registration found for code: %s", code.c_str());
    registryEvent(s, "SERVER_APPROVE_WARNING",
                  "Server registered but no pending registration found",
                  Sprintf("server=%s, code=%s", server.c_str(), code.c_str()));
    return;
  }
  const std::string details = Sprintf("server=%s, code=%s", server.c_str(), code.c_str());
  // All three outcomes count as an approval and differ only in what is logged and recorded. The
  // result is moved away here, so nothing after this may read it.
  switch (handOverSetupResult(*p, std::move(result))) {
    case Handover::kSent:
      Logf("✅ Result sent to channel for code %s", code.c_str());
      registryEvent(s, "SERVER_APPROVE_SUCCESS",
                    "Server approved via identity registration - sent to poller", details);
      return;
    case Handover::kReplaced:
      Logf("⚠️ Channel full for code %s - creating new", code.c_str());
      registryEvent(s, "SERVER_APPROVE_SUCCESS", "Server approved - new channel created", details);
      return;
    case Handover::kKept:
      Logf("⏳ No poll waiting for code %s - result kept for the next poll", code.c_str());
      registryEvent(s, "SERVER_APPROVE_SUCCESS", "Server approved - result kept for the next poll",
                    details);
      return;
  }
}

// Goes from the proof to a registered identity: decode, check type and range, derive, save (a
// server only), insert, and hand the result to a waiting setup. Each step that can fail comes
// before the insert, so a refused request leaves the registry as it was.
Response registerWithProof(Server& s, RegisterIdentityRequest& req) {
  const std::string& hex = req.Proof.get();
  ProofHex decoded = ReadProofHex(hex);
  if (decoded.fault != ProofFault::kNone) {
    // A text of the wrong length was decoded without an error, so there is no message to show. The
    // recorded len counts characters, not bytes: a text of 62 digits gives len=62, error=<nil>,
    // though it stands for 31 bytes.
    const std::string err = decoded.fault == ProofFault::kNotHex ? decoded.hex_error : "<nil>";
    registryEvent(s, "IDENTITY_REGISTER_ERROR", "Invalid proof format",
                  Sprintf("len=%zu, error=%s", hex.size(), err.c_str()));
    return JSONError("Invalid proof format - must be 32 bytes hex encoded", 400);
  }
  SecretBytes proof(std::move(decoded.bytes));
  if (auto refused = checkTypeAndRange(req)) return std::move(*refused);
  // 0 is the field's initial value and stands for version 1. This must come before the derivation,
  // which copies the version into the identity.
  if (req.Version == 0) req.Version = 1;

  auto id = std::make_shared<core::Identity>();
  // Stays empty for a user. Besides holding the server's keys until they are stored, it selects
  // the server branch after the derivation.
  std::optional<core::ServerKeys> keys;
  if (req.Type == "user") {
    const core::ProofUserName name = core::DeriveUserNameFromProof(proof.get(), req.Index);
    id->Type = "user";
    id->Index = req.Index;
    id->Fingerprint = core::DeriveUserFingerprintFromProof(proof.get(), req.Index);
    id->Version = req.Version;
    id->FirstName = name.FirstName;
    id->LastName = name.LastName;
    // With the names A and B and the fingerprint ff this gives A.B:ff.zorv. handleUserAuth
    // compares a username with this whole text, so a change of the format changes what users must
    // send.
    id->UserIdentity = Sprintf("%s.%s:%s.zorv", name.FirstName.c_str(), name.LastName.c_str(),
                               id->Fingerprint.c_str());
    id->CreatedAt = nowUnix();
    Logf("✅ Derived user identity #%03lld from proof: %s", static_cast<long long>(req.Index),
         id->UserIdentity.c_str());
  } else {
    const std::string server_id = core::DeriveServerIDFromProof(proof.get(), req.DeviceID);
    // Checked before the name and the keys are derived, so a word list that cannot be loaded ends
    // the request with a 500 while nothing has been stored yet.
    if (Status st = core::EnsureWordlistLoaded(); !st) {
      registryEvent(s, "SERVER_REGISTER_ERROR", "Wordlist not loaded", st.error().message());
      return JSONError("Internal server error - wordlist not loaded", 500);
    }
    const std::string fingerprint =
        core::DeriveDeviceFingerprintFromProof(proof.get(), req.DeviceID);
    const std::string device_name = core::DeriveDeviceNameFromProof(proof.get(), req.DeviceID);
    Logf("🔍 Derived server identity from proof:");
    // Padded with zeros to seven digits: device 42 is logged as 0000042.
    Logf("   Device ID: %07lld", static_cast<long long>(req.DeviceID));
    Logf("   Server ID: %s", server_id.c_str());
    Logf("   Fingerprint: %s", fingerprint.c_str());
    Logf("   Device Name: %s", device_name.c_str());
    auto derived = core::DeriveServerKeysFromProof(proof.get(), server_id, req.DeviceID);
    if (!derived) {
      registryEvent(s, "SERVER_REGISTER_ERROR", "Key derivation failed", derived.error().message());
      return JSONError("Failed to derive server keys", 500);
    }
    keys.emplace(std::move(*derived));
    id->Type = "server";
    id->Index = req.DeviceID;
    id->DeviceID = req.DeviceID;
    id->DeviceName = device_name;
    id->Fingerprint = fingerprint;
    id->Version = req.Version;
    id->ServerID = server_id;
    // Of the keys, the identity takes only the public halves. It is shared by the registry and
    // written into answers, so private keys must stay out of it.
    id->DilithiumPublicKey = keys->DilithiumPublic;
    id->Ed25519PublicKey = keys->Ed25519Public;
    id->CreatedAt = nowUnix();
  }
  if (keys) {
    auto reg = std::make_shared<ServerRegistration>();
    reg->ServerID = id->ServerID;
    reg->Fingerprint = keys->Fingerprint;
    reg->DeviceName = keys->DeviceName;
    reg->DilithiumPublic = keys->DilithiumPublic;
    // The private keys, the pepper and the mnemonic are copied into the registration and nowhere
    // else in this function. Its pointer is moved into the store call below, so reg may not be
    // used after that.
    reg->DilithiumPrivate = keys->DilithiumPrivate.get();
    reg->Ed25519Public = keys->Ed25519Public;
    reg->Ed25519Private = keys->Ed25519Private.get();
    reg->Pepper = keys->Pepper.get();
    reg->MasterMnemonic = keys->MasterMnemonic.get();
    // Nothing of a registration that could not be saved is kept or handed on.
    if (Status st = storeServerRegistration(s, std::move(reg)); !st) {
      return saveFailed(s, "register server=" + id->ServerID, st.error());
    }
    identityRegistry(s).Insert(id);
    registryEvent(s, "SERVER_REGISTERED",
                  Sprintf("Server registered via proof: %s", id->ServerID.c_str()),
                  Sprintf("fingerprint=%s, device_id=%lld, device_name=%s", id->Fingerprint.c_str(),
                          static_cast<long long>(id->DeviceID), id->DeviceName.c_str()));

    // The waiting setup gets the names and public keys only; the secret parts remain in the saved
    // registration.
    auto result = std::make_shared<ServerSetupResult>();
    result->Success = true;
    result->ServerID = id->ServerID;
    result->Fingerprint = keys->Fingerprint;
    result->DeviceName = keys->DeviceName;
    result->DilithiumPublic = keys->DilithiumPublic;
    result->Ed25519Public = keys->Ed25519Public;
    // Without a code no setup is waiting and the result is dropped. The hand-over comes last, so a
    // setup learns of its server only once the server is saved and can be looked up.
    if (!req.Code.empty()) completeSetupWithProof(s, req.Code, std::move(result));
  } else {
    // A user is kept in the registry alone: no bootstrap token is made and no registration record
    // is saved, so this branch has no write that could fail.
    identityRegistry(s).Insert(id);
    registryEvent(s, "USER_REGISTERED",
                  Sprintf("User registered via proof: %s", id->UserIdentity.c_str()),
                  Sprintf("fingerprint=%s, index=%lld", id->Fingerprint.c_str(),
                          static_cast<long long>(id->Index)));
  }
  return registeredAnswer(*id);
}

// Follows the same path as the proof form, but the identity is derived from the master secret and
// passphrase. Here too the insert comes after every step that can refuse the request.
Response registerWithSecret(Server& s, RegisterIdentityRequest& req) {
  if (Status st = core::ValidateSecret(req.MasterSecret.get()); !st) {
    registryEvent(s, "IDENTITY_REGISTER_ERROR", "Invalid master secret", st.error().message());
    return JSONError(st.error().message(), 400);
  }
  if (req.Version == 0) req.Version = 1;
  if (auto refused = checkTypeAndRange(req)) return std::move(*refused);
  Result<core::Identity> derived;
  if (req.Type == "user") {
    derived = core::DeriveUserIdentity(req.MasterSecret.get(), req.Passphrase.get(), req.Index,
                                       req.Version);
  } else {
    // The proof form derives the server ID, while this one takes it from the request and feeds it
    // into the derivation, so an empty one is refused first. A user's request may leave it out.
    if (req.ServerID.empty()) {
      return JSONError("server_id is required for server registration", 400);
    }
    derived = core::DeriveServerIdentity(req.MasterSecret.get(), req.Passphrase.get(), req.ServerID,
                                         req.DeviceID, req.Version);
  }
  if (!derived) {
    registryEvent(s, "IDENTITY_REGISTER_ERROR", "Identity derivation failed",
                  derived.error().message());
    return JSONError(derived.error().message(), 500);
  }
  auto id = std::make_shared<core::Identity>(std::move(*derived));

  if (id->Type == "server") {
    auto reg = std::make_shared<ServerRegistration>();
    reg->ServerID = id->ServerID;
    reg->Fingerprint = id->Fingerprint;
    reg->DeviceName = id->DeviceName;
    reg->DilithiumPublic = id->DilithiumPublicKey;
    reg->Ed25519Public = id->Ed25519PublicKey;
    // This form stores only public keys. The private keys and the pepper are set to empty values,
    // whereas the proof form saves them all.
    reg->DilithiumPrivate = Bytes{};
    reg->Ed25519Private = Bytes{};
    reg->Pepper = Bytes{};
    // The save comes before the insert: in the other order a failed write would leave a server
    // that can be looked up but has no saved registration.
    if (Status st = storeServerRegistration(s, std::move(reg)); !st) {
      return saveFailed(s, "register server=" + id->ServerID, st.error());
    }
    identityRegistry(s).Insert(id);
    registryEvent(s, "SERVER_REGISTERED", Sprintf("Server registered: %s", id->ServerID.c_str()),
                  Sprintf("fingerprint=%s, device_id=%lld", id->Fingerprint.c_str(),
                          static_cast<long long>(id->DeviceID)));
    // An empty code is not looked up at all. It and an unknown code both leave p null, which skips
    // the hand-over silently; the registration stands either way.
    const auto p = req.Code.empty() ? nullptr : pendingServerRegistrations(s).Load(req.Code);
    if (p != nullptr) {
      auto result = std::make_shared<ServerSetupResult>();
      result->Success = true;
      result->ServerID = id->ServerID;
      result->Fingerprint = id->Fingerprint;
      result->DeviceName = id->DeviceName;
      // Only kSent is recorded as an event in this form; the other two outcomes are just logged.
      // None of them changes the answer to the request.
      switch (handOverSetupResult(*p, std::move(result))) {
        case Handover::kSent:
          registryEvent(s, "SERVER_APPROVE_SUCCESS", "Server approved via legacy registration",
                        Sprintf("server=%s, code=%s", id->ServerID.c_str(), req.Code.c_str()));
          break;
        case Handover::kReplaced:
          Logf("⚠️ Channel full for code %s", req.Code.c_str());
          break;
        case Handover::kKept:
          Logf("⏳ No poll waiting for code %s - result kept for the next poll", req.Code.c_str());
          break;
      }
    }
  } else {
    identityRegistry(s).Insert(id);
    registryEvent(s, "USER_REGISTERED", Sprintf("User registered: %s", id->UserIdentity.c_str()),
                  Sprintf("fingerprint=%s, index=%lld", id->Fingerprint.c_str(),
                          static_cast<long long>(id->Index)));
  }
  return registeredAnswer(*id);
}

}  // namespace

// Files the identity by the hash of its fingerprint and, for a server, by its server ID as well;
// both entries share one object. An identity already under the same key is replaced.
void IdentityRegistry::Insert(IdentityPtr id) {
  // Hashing touches no shared state, so it is done before the lock is taken and does not hold up
  // readers.
  const std::string hash = core::GetIdentityFingerprintHash(id->Fingerprint);
  std::unique_lock lock(mu_);
  // This line must stay ahead of the next, which moves id away; in the other order id would be
  // null when its type and server ID are read.
  if (id->Type == "server") byServerID_.insert_or_assign(id->ServerID, id);
  byHash_.insert_or_assign(hash, std::move(id));
}

// The map is keyed by hash, so the fingerprint is hashed just as in Insert. The shared lock lets
// lookups run side by side, and the returned pointer stays valid after the identity is removed.
IdentityPtr IdentityRegistry::ByFingerprint(std::string_view fingerprint) const {
  const std::string hash = core::GetIdentityFingerprintHash(fingerprint);
  std::shared_lock lock(mu_);
  const auto it = byHash_.find(hash);
  return it == byHash_.end() ? nullptr : it->second;
}

IdentityPtr IdentityRegistry::ByServerID(std::string_view server_id) const {
  std::shared_lock lock(mu_);
  const auto it = byServerID_.find(std::string(server_id));
  return it == byServerID_.end() ? nullptr : it->second;
}

// Finding and removing happen under one exclusive lock, so of two concurrent calls for the same
// fingerprint one gets the identity and the other gets null.
IdentityPtr IdentityRegistry::Remove(std::string_view fingerprint) {
  const std::string hash = core::GetIdentityFingerprintHash(fingerprint);
  std::unique_lock lock(mu_);
  const auto it = byHash_.find(hash);
  if (it == byHash_.end()) return nullptr;
  // Taken out before the entry is erased, since the type and server ID are still needed below and
  // the caller gets the identity back.
  IdentityPtr id = std::move(it->second);
  byHash_.erase(it);
  if (id->Type == "server") byServerID_.erase(id->ServerID);
  return id;
}

Response handleRegisterIdentity(Server& s, const Request& r) {
  RegisterIdentityRequest req;
  if (Status st = decodeRegister(r.body, req); !st) {
    // The decoder's message goes into the event only; the client is told no more than that the
    // request is invalid.
    registryEvent(s, "IDENTITY_REGISTER_ERROR", "Invalid request", st.error().message());
    return badRequest();
  }
  // The proof wins when both are sent, and the master secret is then not even validated. Empty
  // texts count as absent, so a request with neither ends in the 400 below.
  if (!req.Proof->empty()) return registerWithProof(s, req);
  if (!req.MasterSecret->empty()) return registerWithSecret(s, req);
  return JSONError("Either proof or master_secret is required", 400);
}

Response handleGetIdentity(Server& s, const Request& r) {
  std::string fingerprint;
  std::string server_id;
  if (!json::DecodeTexts(r.body, {{"fingerprint", &fingerprint}, {"server_id", &server_id}})) {
    return badRequest();
  }
  IdentityPtr id;
  // A server_id takes precedence: if it is unknown, the answer is 404 even when the fingerprint
  // sent with it would have matched. With both texts empty, id stays null and gives the same 404.
  if (!server_id.empty()) {
    id = identityRegistry(s).ByServerID(server_id);
  } else if (!fingerprint.empty()) {
    id = identityRegistry(s).ByFingerprint(fingerprint);
  }
  if (id == nullptr) return JSONError("Identity not found", 404);
  return sendAPIResponse(core::ToJson(*id), 200);
}

Response handleServerAuth(Server& s, const Request& r) {
  std::string server_id;
  std::string fingerprint;
  if (!json::DecodeTexts(r.body, {{"server_id", &server_id}, {"fingerprint", &fingerprint}})) {
    return badRequest();
  }
  if (server_id.empty()) return JSONError("Server ID required", 400);
  if (fingerprint.empty()) return JSONError("Fingerprint required", 400);
  const IdentityPtr id = identityRegistry(s).ByFingerprint(fingerprint);
  // The fingerprint finds users as well as servers, so the type is checked too; a user's
  // fingerprint is answered just like an unknown one.
  if (id == nullptr || id->Type != "server") {
    registryEvent(s, "SERVER_AUTH_ERROR", "Invalid server identity", server_id);
    return JSONError("Invalid server identity", 404);
  }
  // The lookup used the fingerprint alone, so the claimed ID still has to match the one it belongs
  // to. The event records both IDs, while the client learns only that they differ.
  if (id->ServerID != server_id) {
    registryEvent(s, "SERVER_AUTH_ERROR", "Server ID mismatch",
                  Sprintf("expected=%s, got=%s", id->ServerID.c_str(), server_id.c_str()));
    return JSONError("Server ID mismatch", 403);
  }
  json::Value v = json::Value::object();
  v["success"] = true;
  // The keys are raw bytes, which a JSON text cannot carry as they are, hence Base64.
  v["dilithium_public"] = json::Base64Encode(id->DilithiumPublicKey);
  v["ed25519_public"] = json::Base64Encode(id->Ed25519PublicKey);
  v["fingerprint"] = id->Fingerprint;
  return sendAPIResponse(v, 200);
}

Response handleUserAuth(Server& s, const Request& r) {
  std::string username;
  std::string fingerprint;
  if (!json::DecodeTexts(r.body, {{"username", &username}, {"fingerprint", &fingerprint}})) {
    return badRequest();
  }
  if (username.empty()) return JSONError("Username required", 400);
  if (fingerprint.empty()) return JSONError("Fingerprint required", 400);
  const IdentityPtr id = identityRegistry(s).ByFingerprint(fingerprint);
  // Mirrors the server check: a server's fingerprint gets the same 404 as one that is not
  // registered.
  if (id == nullptr || id->Type != "user") {
    registryEvent(s, "USER_AUTH_ERROR", "Invalid user identity", username);
    return JSONError("Invalid user identity", 404);
  }
  // The whole identity text must match, letter case included. For a user registered by proof,
  // A.B:ff.zorv passes and A.B alone does not.
  if (id->UserIdentity != username) {
    registryEvent(s, "USER_AUTH_ERROR", "Username mismatch",
                  Sprintf("expected=%s, got=%s", id->UserIdentity.c_str(), username.c_str()));
    return JSONError("Username mismatch", 403);
  }
  return JSONError("Not implemented - use session tokens", 501);
}

Response handleRevokeIdentity(Server& s, const Request& r) {
  std::string fingerprint;
  std::string reason;
  if (!json::DecodeTexts(r.body, {{"fingerprint", &fingerprint}, {"reason", &reason}})) {
    return badRequest();
  }
  if (fingerprint.empty()) return JSONError("Fingerprint required", 400);
  // Remove is lookup and removal in one step, so revoking the same fingerprint again gets a 404
  // and records no second event.
  const IdentityPtr id = identityRegistry(s).Remove(fingerprint);
  if (id == nullptr) return JSONError("Identity not found", 404);
  // Built from the identity that Remove returned, because the registry can no longer supply these
  // details. The reason is optional and may be recorded empty.
  registryEvent(
      s, "IDENTITY_REVOKE", Sprintf("%s identity revoked", id->Type.c_str()),
      Sprintf("index=%lld, device=%lld, reason=%s, identity=%s", static_cast<long long>(id->Index),
              static_cast<long long>(id->DeviceID), reason.c_str(), id->UserIdentity.c_str()));
  json::Value v = json::Value::object();
  v["success"] = true;
  return sendAPIResponse(v, 200);
}

}  // namespace kvx::web
