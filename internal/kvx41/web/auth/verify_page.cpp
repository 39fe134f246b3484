// The verification URL: the authentication page (GET) and the legacy
// verification by master secret (POST).

#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/pepper.h"
#include "internal/kvx41/network/network.h"
#include "internal/kvx41/web/auth/auth_flow.h"
#include "internal/kvx41/web/auth/auth_requests.h"
#include "internal/kvx41/web/derivation_gate.h"
#include "internal/kvx41/web/pages/pages.h"
#include "internal/kvx41/web/route.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/base/version.h"

namespace kvx::web {
namespace {

// Only its length is used: handleVerify skips that many characters and does not compare the path
// with it.
constexpr std::string_view kVerifyPrefix = "/verify/";

// Keeps both names in one form for the audit log; the page and JSON answers say only "Username
// mismatch". The view is copied into a string first because %s needs a terminating null, which a
// string_view does not promise.
std::string mismatchDetails(const PendingAuth& entry, std::string_view user) {
  return Sprintf("expected=%s, got=%s", entry.Username.c_str(), std::string(user).c_str());
}

// Empty texts are left out rather than sent as empty strings, so verifyAnswer(false, "", "x")
// encodes just success and error.
json::Value verifyAnswer(bool success, std::string_view message, std::string_view error) {
  json::Value v = json::Value::object();
  v["success"] = success;
  if (!message.empty()) v["message"] = std::string(message);
  if (!error.empty()) v["error"] = std::string(error);
  return v;
}

}  // namespace

// Answers with a page, while the POST handler answers the same refusals in JSON. It derives
// nothing and leaves a live entry pending, so the page can be reloaded until the code expires.
Response handleVerifyGet(Server& s, const Request& /*r*/, const std::string& code,
                         const std::string& user) {
  if (auto st = loadTemplates(s); !st) {
    authEvent(s, "AUTH_ERROR", "Failed to load templates", st.error().message());
    return PlainError("Internal server error", 500);
  }
  // Looked up again because handleVerify hands over only the code, and the entry may have been
  // removed since its own lookup.
  const auto entry = pendingAuths(s).Load(code);
  if (entry == nullptr) return renderErrorPage("Invalid or expired authentication code", 404);
  if (user != entry->Username) {
    authEvent(s, "AUTH_ERROR", "Username mismatch", mismatchDetails(*entry, user));
    return renderErrorPage("Username mismatch", 403);
  }
  // One reading of the clock serves both the expiry check and the ExpiresIn value, so the two
  // cannot disagree.
  const Timers::Clock::time_point now = s.timers.Now();
  if (authExpired(*entry, now)) {
    // Runs only after the name has matched, so a request with another name never removes the
    // entry. Once it is gone, a repeated request gets 404 instead of 410.
    pendingAuths(s).LoadAndDelete(code);
    return renderErrorPage("Authentication code expired", 410);
  }

  const TemplateValues values = {
      {"Code", entry->Code},
      {"User", entry->Username},
      {"ServerAddr", entry->ServerAddr},
      {"ServerID", entry->ServerID},
      {"ExpiresIn", std::to_string(authSecondsLeft(*entry, now))},
      {"BaseURL", getBaseURL(s)},
      {"Version", std::string(kVersion)},
  };
  auto page = RenderTemplate(s, kTemplateVerify, values);
  if (!page) {
    authEvent(s, "AUTH_ERROR", "Failed to render template", page.error().message());
    return PlainError("Internal server error", 500);
  }
  return std::move(*page);
}

// Checks run from cheap to costly: entry, name and expiry, then body and secret, and only then the
// gate and the derivation. The entry is removed only on expiry or after a delivered callback;
// every other failure leaves it in place, so the user can try again with the same code.
Response handleVerifyPost(Server& s, const Request& r, const std::string& code,
                          const std::string& user) {
  const auto entry = pendingAuths(s).Load(code);
  if (entry == nullptr) {
    authEvent(s, "AUTH_ERROR", "Invalid or expired code", code);
    return JSONError("Invalid or expired authentication code", 404);
  }
  if (user != entry->Username) {
    authEvent(s, "AUTH_ERROR", "Username mismatch", mismatchDetails(*entry, user));
    return JSONError("Username mismatch", 403);
  }
  if (authExpired(*entry, s.timers.Now())) {
    pendingAuths(s).LoadAndDelete(code);
    authEvent(s, "AUTH_ERROR", "Authentication code expired", code);
    return JSONError("Authentication code expired", 410);
  }

  VerifyRequest req;
  if (!decodeRequest(r.body, req)) {
    authEvent(s, "AUTH_ERROR", "Invalid request format", network::ExtractClientIP(r.peer));
    return JSONError("Invalid request format", 400);
  }
  // Checked before the gate, so an unusable secret neither waits in the queue nor takes a slot.
  if (auto st = core::ValidateSecret(req.master_secret.get()); !st) {
    authEvent(s, "AUTH_ERROR", "Invalid master secret", entry->Username);
    return sendJSONResponse(verifyAnswer(false, "", st.error().message()), 400);
  }
  // The derivation waits at the gate as an open request; its slot is given
  // back before the callback, whose relying server may take its time.
  std::optional<DerivationGate::Ticket> ticket =
      s.gate.Enter(DerivationGate::kIdentityMemory,
                   {.open = !hasValidToken(s, r), .client = network::ExtractClientIP(r.peer)});
  // Refused at once because the queue, or the open requests' share of it, is full. A request with
  // a valid token entered as the owner and is not bound by that share.
  if (!ticket) return derivationBusy(s);
  auto pepper = core::DerivePepper(req.master_secret.get(), req.passphrase.get());
  if (!pepper) {
    authEvent(
        s, "AUTH_ERROR", "Pepper derivation failed",
        Sprintf("user=%s, error=%s", entry->Username.c_str(), pepper.error().message().c_str()));
    return sendJSONResponse(verifyAnswer(false, "", "Failed to derive authentication material"),
                            500);
  }

  // The knock words come from the pepper just derived: the same words as
  // from the secret, without a second Argon2id run. Only their count is kept.
  size_t knock_count = 0;
  // A failure here is logged as a warning and does not stop the approval: the count stays 0 and
  // the callback is still sent.
  if (auto words =
          core::DeriveKnockWordsFromPepper(pepper->get(), entry->Username, kKnockWordCount);
      words) {
    knock_count = words->size();
    // The words are secret material and are needed only for their count, so each is overwritten
    // before its memory is freed.
    for (std::string& w : *words) Wipe(w);
  } else {
    authEvent(
        s, "AUTH_WARNING", "Knock words derivation failed",
        Sprintf("user=%s, error=%s", entry->Username.c_str(), words.error().message().c_str()));
  }
  authEvent(s, "AUTH_INFO", "Knock words derived",
            Sprintf("user=%s, count=%zu", entry->Username.c_str(), knock_count));
  // Earlier returns give the slot back through the ticket's destructor; this path must do it by
  // hand, or the slot would stay taken during the callback.
  ticket.reset();

  const SecretString pepper_hex(crypto::HexEncode(pepper->get()));
  if (auto st = sendCallback(entry->CallbackURL, entry->Code, true, entry->Username,
                             pepper_hex.get(), "");
      !st) {
    authEvent(s, "AUTH_ERROR", "Callback to MURN server failed",
              Sprintf("user=%s, error=%s", entry->Username.c_str(), st.error().message().c_str()));
    // The second lookup separates a failure worth repeating from a final one: with the entry still
    // pending the answer is 500 and asks for another try, without it 410.
    if (pendingAuths(s).Load(code) == nullptr) {
      // Cancelled or expired while the callback was under way: trying again
      // cannot succeed.
      authEvent(s, "AUTH_ERROR", std::string(kApprovalDropped),
                Sprintf("user=%s, code=%s", entry->Username.c_str(), entry->Code.c_str()));
      return sendJSONResponse(verifyAnswer(false, "", kApprovalDropped), 410);
    }
    return sendJSONResponse(
        verifyAnswer(false, "", "Failed to notify MURN server. Please try again."), 500);
  }
  // Removed only once the callback has succeeded; doing it earlier would leave nothing to retry
  // after a failed one. The local entry stays usable for the audit line below.
  pendingAuths(s).LoadAndDelete(code);
  Response answer = sendJSONResponse(
      verifyAnswer(true, "Authentication successful! You can close this window.", ""), 200);
  authEvent(s, "AUTH_SUCCESS", "Auth completed successfully",
            Sprintf("user=%s, code=%s", entry->Username.c_str(), entry->Code.c_str()));
  return answer;
}

// Takes the code from the path and the name from the query, then picks the handler by method.
// Expiry is left to the handlers, which also repeat the lookup and the name check.
Response handleVerify(Server& s, const Request& r) {
  // The min keeps substr from throwing on a path shorter than the prefix: "/verify/ab12" gives
  // "ab12", while "/ver" gives an empty code and so a 400.
  std::string code = r.path.substr(std::min(r.path.size(), kVerifyPrefix.size()));
  // Cuts off a query still attached to the path, so "ab12?user=x" is looked up as "ab12".
  if (const size_t q = code.find('?'); q != std::string::npos) code.resize(q);
  if (code.empty()) return JSONError("Missing authentication code", 400);
  const std::string user = r.Query("user");
  if (user.empty()) return JSONError("Missing username parameter", 400);

  // Comes before the method check, so an unknown code gets 404 whatever the method; the method
  // refusal is reached only with a pending code.
  const auto entry = pendingAuths(s).Load(code);
  if (entry == nullptr) {
    authEvent(s, "VERIFY_ERROR", "Session not found",
              Sprintf("code=%s, user=%s, remote=%s", code.c_str(), user.c_str(), r.peer.c_str()));
    return renderErrorPage("Invalid or expired authentication code", 404);
  }
  if (r.method == "GET") {
    if (user != entry->Username) {
      authEvent(s, "AUTH_ERROR", "Username mismatch", mismatchDetails(*entry, user));
      return renderErrorPage("Username mismatch", 403);
    }
    return handleVerifyGet(s, r, code, user);
  }
  if (r.method == "POST") {
    if (user != entry->Username) {
      authEvent(s, "AUTH_ERROR", "Username mismatch", mismatchDetails(*entry, user));
      return JSONError("Username mismatch", 403);
    }
    return handleVerifyPost(s, r, code, user);
  }
  return methodNotAllowed(Refusal::kText);
}

}  // namespace kvx::web
