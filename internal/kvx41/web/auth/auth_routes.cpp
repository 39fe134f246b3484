// The relying server's authentication API: start, status, result poll,
// approval from the authentication page, cancel, and the pepper route.

#include "internal/kvx41/network/network.h"
#include "internal/kvx41/web/auth/auth_flow.h"
#include "internal/kvx41/web/auth/auth_requests.h"
#include "internal/kvx41/web/proof_hex.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/base/random_hex.h"

namespace kvx::web {
namespace {

// Carries an authentication from a relying server's start request to its end, with the table from
// pendingAuths as the state the handlers share. Init stores an entry under a random code, and the
// status and result polls look it up by that code. Approve tries the callback first and, if that
// fails, leaves the approval in the entry for a poll to take. Delivery, cancel or expiry removes
// the entry, after which its code is treated like an unknown one.
std::string clientOf(const Request& r) { return network::ExtractClientIP(r.peer); }

// Splits what the log gets from what the caller sees: message and details go into the event, while
// answer alone is sent back. A body that init cannot decode thus logs the decoder's error text but
// answers just "Invalid request format".
Response authError(const Server& s, const std::string& message, const std::string& details,
                   std::string_view answer, int status) {
  authEvent(s, "API_AUTH_ERROR", message, details);
  return JSONError(answer, status);
}

// An empty username and a zero expires_in are left out, so an expired answer holds only success
// and status. A pending entry with less than a second left also loses expires_in, since its time
// rounds down to 0.
json::Value statusAnswer(std::string_view status, std::string_view username, int64_t expires_in) {
  json::Value v = json::Value::object();
  v["success"] = true;
  v["status"] = std::string(status);
  if (!username.empty()) v["username"] = std::string(username);
  if (expires_in != 0) v["expires_in"] = expires_in;
  return v;
}

// A non-empty username is what marks an approval: it adds success and username together, so
// pending and expired answers hold status alone.
json::Value resultAnswer(std::string_view status, std::string_view username) {
  json::Value v = json::Value::object();
  v["status"] = std::string(status);
  if (!username.empty()) {
    v["success"] = true;
    v["username"] = std::string(username);
  }
  return v;
}

json::Value approveAnswer(std::string_view message) {
  json::Value v = json::Value::object();
  v["success"] = true;
  v["message"] = std::string(message);
  return v;
}

}  // namespace

// Checks the fields in turn and stops at the first that fails; nothing enters the table until
// startPendingAuth runs. The Host is remembered before the body is decoded, so even a refused
// request updates it.
Response handleAPIAuthInit(Server& s, const Request& r) {
  s.SetRequestHost(r.host);
  APIAuthInitRequest req;
  if (auto st = decodeRequest(r.body, req); !st) {
    return authError(s, "Invalid request format", st.error().message(), "Invalid request format",
                     400);
  }
  if (req.username.empty()) {
    return authError(s, "Missing username", clientOf(r), "Username is required", 400);
  }
  // This covers length and control characters; the check after it looks only for the colon and the
  // suffix, so both are needed.
  if (!validUsernameBounds(req.username)) {
    return authError(s, "Invalid username", clientOf(r), "Invalid username", 400);
  }
  if (!validUsernameForm(req.username)) {
    return authError(s, "Invalid username format", clientOf(r), kUsernameFormatError, 400);
  }
  if (req.server_addr.empty()) {
    return authError(s, "Missing server address", clientOf(r), "Server address is required", 400);
  }
  if (!validServerAddress(req.server_addr)) {
    return authError(s, "Invalid server address", clientOf(r), "Invalid server address", 400);
  }
  // server_id is optional: an absent one stays empty and passes.
  if (!validServerID(req.server_id)) {
    return authError(s, "Invalid server ID", clientOf(r), "Invalid server ID", 400);
  }
  auto code = RandomHex32();
  if (!code) {
    return authError(s, "Failed to generate auth code", code.error().message(),
                     "Internal server error", 500);
  }
  // On success the entry is already in the table with its expiry timer armed, so the code can be
  // used as soon as the caller learns it.
  const auto started =
      startPendingAuth(s, *code, req.username, req.server_addr, req.server_id, clientOf(r));
  if (!started) {
    Response busy = authError(s, "Too many pending authentications", clientOf(r),
                              "Too many pending authentications", 503);
    // startPendingAuth keeps this wait at 1 or more, even when the next entry is already due.
    busy.SetHeader("Retry-After", std::to_string(started.error().retry_after_seconds));
    return busy;
  }
  const auto& entry = *started;
  // This request's Host, now remembered, unless an external URL is set.
  const std::string url = verifyURL(getBaseURL(s), entry->Code, entry->Username);
  authEvent(s, "API_AUTH_INIT", "Auth flow initiated via API",
            Sprintf("user=%s, code=%s, server=%s, url=%s", entry->Username.c_str(),
                    entry->Code.c_str(), entry->ServerAddr.c_str(), url.c_str()));

  json::Value v = json::Value::object();
  v["success"] = true;
  v["code"] = entry->Code;
  v["verify_url"] = url;
  // The full lifetime as a constant; the status route reports what is left of it.
  v["expires_in"] = static_cast<int64_t>(kAuthTTL.count());
  return sendAPIResponse(v, 200);
}

Response handleAPIAuthStatus(Server& s, const Request& r) {
  const std::string code = r.Query("code");
  if (code.empty()) return JSONError("Missing code parameter", 400);
  // One clock reading serves both the expiry check and the seconds left, so the two cannot
  // disagree within an answer.
  const Timers::Clock::time_point now = s.timers.Now();
  if (const auto entry = pendingAuths(s).Load(code); entry != nullptr) {
    if (!authExpired(*entry, now)) {
      return sendAPIResponse(statusAnswer("pending", entry->Username, authSecondsLeft(*entry, now)),
                             200);
    }
    pendingAuths(s).LoadAndDelete(code);
  }
  // Unknown, cancelled, delivered and expired codes all end here with status 200, so a poller
  // cannot tell them apart.
  return sendAPIResponse(statusAnswer("expired", "", 0), 200);
}

Response handleAPIAuthResult(Server& s, const Request& r) {
  const std::string code = r.Query("code");
  if (code.empty()) return JSONError("Missing code parameter", 400);
  if (const auto entry = pendingAuths(s).Load(code); entry != nullptr) {
    if (!authExpired(*entry, s.timers.Now())) {
      // Take empties the slot under the entry's lock, so of two simultaneous polls at most one
      // gets the approval. The other sees pending, or expired once the entry is gone.
      std::optional<AuthResult> result = entry->Take();
      if (!result) return sendAPIResponse(resultAnswer("pending", ""), 200);
      // Ends the entry once its approval is taken: a later poll answers expired, and a late Offer
      // gets kRemoved instead of filling a slot that no poll can reach.
      pendingAuths(s).LoadAndDelete(code);
      Response answer = sendAPIResponse(resultAnswer("approved", result->username), 200);
      authEvent(s, "API_AUTH_RESULT", "Auth result delivered",
                Sprintf("user=%s", result->username.c_str()));
      return answer;
    }
    pendingAuths(s).LoadAndDelete(code);
  }
  return sendAPIResponse(resultAnswer("expired", ""), 200);
}

Response handleAPIAuthApprove(Server& s, const Request& r) {
  APIAuthApproveRequest req;
  if (auto st = decodeRequest(r.body, req); !st) {
    return authError(s, "Invalid request format", clientOf(r), "Invalid request format", 400);
  }
  if (req.code.empty()) return authError(s, "Missing code", clientOf(r), "Missing code", 400);
  if (req.proof.empty()) return authError(s, "Missing proof", clientOf(r), "Missing proof", 400);
  if (req.username.empty()) {
    return authError(s, "Missing username", clientOf(r), "Missing username", 400);
  }
  if (!validUsernameForm(req.username)) {
    return authError(s, "Invalid username format", clientOf(r), kUsernameFormatError, 400);
  }
  {
    // Only the form of the proof is checked; its bytes are wiped at once.
    const ProofHex proof = ReadProofHex(req.proof);
    if (proof.fault == ProofFault::kNotHex) {
      return authError(s, "Invalid proof format", clientOf(r), "Invalid proof format", 400);
    }
    if (proof.fault == ProofFault::kWrongLength) {
      return authError(s, "Invalid proof length",
                       Sprintf("got %zu, want %zu", proof.length, kProofBytes),
                       "Invalid proof length", 400);
    }
  }

  const auto entry = pendingAuths(s).Load(req.code);
  if (entry == nullptr) {
    return authError(s, "Invalid or expired code", req.code, "Invalid or expired code", 404);
  }
  // Compared before the expiry test, so a wrong name on an overdue entry gets 403 and leaves the
  // entry in the table.
  if (req.username != entry->Username) {
    return authError(s, "Username mismatch",
                     Sprintf("expected=%s, got=%s", entry->Username.c_str(), req.username.c_str()),
                     "Username mismatch", 403);
  }
  if (authExpired(*entry, s.timers.Now())) {
    pendingAuths(s).LoadAndDelete(req.code);
    return authError(s, "Authentication code expired", req.code, "Authentication code expired",
                     410);
  }

  authEvent(s, "API_AUTH_APPROVE", "Auth approved via zero-knowledge proof",
            Sprintf("user=%s, code=%s, fingerprint=%s", entry->Username.c_str(),
                    entry->Code.c_str(), req.fingerprint.c_str()));
  // The entry stays in the table during this call, so status still reports it as pending, and a
  // cancel or the timer may remove it meanwhile. The pointer held here keeps its fields usable
  // even then. The empty pepper and reason are left out of the body.
  const Status delivered =
      sendCallback(entry->CallbackURL, entry->Code, true, entry->Username, "", "");
  if (delivered) {
    // The callback was the delivery, so nothing is put in the slot; a result poll from now on
    // answers expired.
    pendingAuths(s).LoadAndDelete(entry->Code);
    Response answer = sendAPIResponse(approveAnswer("Authentication successful"), 200);
    authEvent(s, "API_AUTH_APPROVE", "Auth approved with callback",
              Sprintf("user=%s, code=%s", entry->Username.c_str(), entry->Code.c_str()));
    return answer;
  }

  authEvent(
      s, "API_AUTH_ERROR", "Callback to MURN server failed",
      Sprintf("user=%s, error=%s", entry->Username.c_str(), delivered.error().message().c_str()));
  // The fallback after a failed callback: the approval waits in the entry until a result poll
  // takes it or the entry is removed.
  switch (entry->Offer(AuthResult{.success = true, .username = entry->Username})) {
    case PendingAuth::OfferOutcome::kQueued:
      authEvent(s, "API_AUTH_SUCCESS", "Auth result sent to poller",
                Sprintf("user=%s, code=%s", entry->Username.c_str(), entry->Code.c_str()));
      break;
    // An earlier approval is still waiting for a poll. This one is dropped, yet the answer stays
    // 200 because the waiting one approves the same entry and username.
    case PendingAuth::OfferOutcome::kFull:
      authEvent(s, "API_AUTH_WARNING", "Result channel full",
                Sprintf("code=%s", entry->Code.c_str()));
      break;
    case PendingAuth::OfferOutcome::kRemoved:
      // Cancelled or expired while the callback was under way: nobody will
      // ever take this approval, so it is not reported as a success.
      return authError(s, std::string(kApprovalDropped),
                       Sprintf("user=%s, code=%s", entry->Username.c_str(), entry->Code.c_str()),
                       kApprovalDropped, 410);
  }
  return sendAPIResponse(approveAnswer("Authentication successful (callback pending)"), 200);
}

// Cancelling twice, or with an unknown code, still answers success; the event is written only by
// the call that removed the entry. An approve whose callback is under way learns of the cancel
// when its Offer returns kRemoved.
Response handleAPIAuthCancel(Server& s, const Request& r) {
  APIAuthCancelRequest req;
  if (!decodeRequest(r.body, req)) return JSONError("Invalid request format", 400);
  if (req.code.empty()) return JSONError("Missing code", 400);
  if (const auto entry = pendingAuths(s).LoadAndDelete(req.code); entry != nullptr) {
    authEvent(s, "API_AUTH_CANCEL", "Auth cancelled via API",
              Sprintf("user=%s, code=%s", entry->Username.c_str(), entry->Code.c_str()));
  }
  json::Value v = json::Value::object();
  v["success"] = true;
  return sendAPIResponse(v, 200);
}

Response handleAPIAuthPepper(Server& s, const Request& r) {
  APIAuthPepperRequest req;
  if (!decodeRequest(r.body, req)) {
    return authError(s, "Invalid pepper request format", clientOf(r), "Invalid request format",
                     400);
  }
  if (req.proof->empty()) return authError(s, "Missing proof", clientOf(r), "Missing proof", 400);
  // Non-hex text and a wrong length get the same answer here, while approve reports them
  // separately.
  if (ReadProofHex(req.proof.get()).fault != ProofFault::kNone) {
    return authError(s, "Invalid proof format", clientOf(r), "Invalid proof format", 400);
  }
  json::Map v;
  v["message"] = "Pepper derivation requires additional implementation";
  Response answer = sendAPIResponse(v, 501);
  authEvent(s, "API_AUTH_PEPPER", "Pepper derivation requested", clientOf(r));
  return answer;
}

}  // namespace kvx::web
