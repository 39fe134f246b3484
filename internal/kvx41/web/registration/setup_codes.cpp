// Server setup codes: setup, the long poll that hands a relying server its
// registration result, the expiry of codes, and the two registration pages.

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/web/auth/auth_flow.h"
#include "internal/kvx41/web/generation/generation_api.h"
#include "internal/kvx41/web/pages/pages.h"
#include "internal/kvx41/web/registration/registration.h"
#include "internal/kvx41/web/registration/token_tables.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/json_record.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/base/random_hex.h"
#include "pkg/shared/base/version.h"

namespace kvx::web {
namespace {

// Gives a relying server a random code, lets it wait under that code for its registration result,
// and serves the pages on which the registration is filled in. handleServerSetup stores a pending
// record and arms its expiry; handleServerPoll publishes a queue in that record and blocks on it;
// handOverSetupResult keeps the result in the record and wakes the poll. The record's mutex guards
// Result and ResultChan, and the queue's own mutex is taken inside it, never the other way round.
// A code leaves the table when it expires or once an answer carrying its result has been sent.
constexpr std::string_view kRegisterURLFormat =
    "%s/register-identity?code=%s&type=server&id=%s&token=%s";

// Removes a record while it is still the one under its code, then closes its
// waiting queue, if any (a waiting poll then answers null). True when this
// call removed it.
bool retire(PendingTable<PendingServerRegistration>& codes,
            const std::shared_ptr<PendingServerRegistration>& p) {
  // The timer and a handler may both retire the same record. DeleteIf decides which of them did
  // it, so the timer logs the expiry only if it was the one.
  const bool removed = codes.DeleteIf(p->Code, p);
  std::lock_guard<std::mutex> lock(p->mu);
  if (p->ResultChan != nullptr) p->ResultChan->Close();
  // The waiting poll holds its own reference, so dropping this one does not free the queue under
  // it. A second call finds null and closes nothing.
  p->ResultChan = nullptr;
  return removed;
}

// The comparison is strict: at exactly ExpiresAt the code is still live, and secondsUntil gives 0
// for it.
bool setupExpired(const PendingServerRegistration& p, Timers::Clock::time_point now) {
  return now > p.ExpiresAt;
}

json::Value statusAnswer(std::string_view status) {
  json::Value v = json::Value::object();
  v["status"] = std::string(status);
  return v;
}

// A body that decodes but leaves the code empty passes here; handleServerPoll answers that case
// separately.
Status decodeCode(std::string_view body, std::string& code) {
  return json::DecodeTexts(body, {{"code", &code}});
}

// The server ID is read only for its type: a request whose "server_id" is
// not a text is refused.
Status decodeSetup(std::string_view body, std::string& address) {
  std::string server_id;
  return json::DecodeTexts(body, {{"server_id", &server_id}, {"address", &address}});
}

// A browser's preflight reads these headers to decide whether the real request may be sent; the
// wildcard admits every origin.
void setPageHeaders(Response& res) {
  res.SetHeader("Access-Control-Allow-Origin", "*");
  res.SetHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.SetHeader("Access-Control-Allow-Headers", "Content-Type");
}

// The answer of a page route with its CORS headers.
Response withCORS(Response res) {
  setPageHeaders(res);
  return res;
}

// Only the pointer is copied under the lock. The result behind it is const, so the caller may read
// it after the lock is gone. Null means that no registration has completed yet.
std::shared_ptr<const ServerSetupResult> keptResult(PendingServerRegistration& p) {
  std::lock_guard<std::mutex> lock(p.mu);
  return p.Result;
}

// The result as a poll's answer. The code goes once the answer has reached
// its client: a client that has gone leaves the result for the next poll.
Response resultAnswer(Server& s, const std::shared_ptr<PendingServerRegistration>& p,
                      const ServerSetupResult& result) {
  Response res = sendAPIResponse(setupResultJSON(result), 200);
  // The callback may run after the registration state is gone, hence the weak pointer. It holds
  // the record itself strongly, so DeleteIf can compare records and leaves alone a different one
  // stored under the same code.
  res.on_sent = [state = std::weak_ptr(registrationState(s)), p] {
    if (const auto reg = state.lock()) reg->setupCodes.DeleteIf(p->Code, p);
  };
  return res;
}

// Rounds down, so 59.9 seconds left reads as 59, and a deadline already reached gives 0 rather
// than a negative number.
int64_t secondsUntil(Timers::Clock::time_point deadline, Timers::Clock::time_point now) {
  if (now >= deadline) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count();
}

// Shared by both page handlers, which record the request's host before they get here; error_event
// is the audit event under which the calling page reports a template failure.
Response renderRegisterPage(Server& s, const char* error_event, const std::string& code,
                            const std::string& type, const std::string& identifier,
                            int64_t expires_in) {
  const TemplateValues values = {
      {"Code", code},
      {"Type", type},
      {"Identifier", identifier},
      {"ExpiresIn", std::to_string(expires_in)},
      {"BaseURL", getBaseURL(s)},
      {"Version", std::string(kVersion)},
      {"UserRangeMin", std::to_string(core::kMinUserIndex)},
      {"UserRangeMax", std::to_string(core::kMaxUserIndex)},
      {"DeviceRangeMin", std::to_string(core::kMinDeviceID)},
      {"DeviceRangeMax", std::to_string(core::kMaxDeviceID)},
  };
  auto page = RenderTemplate(s, kTemplateIdentityRegister, values);
  if (!page) {
    registryEvent(s, error_event, "Failed to render template", page.error().message());
    return withCORS(PlainError("Internal server error", 500));
  }
  return withCORS(std::move(*page));
}

}  // namespace

// The answer holds private keys, the pepper and the mnemonic, so its text must be treated as a
// secret. The "error" member appears only when there is an error text.
json::Value setupResultJSON(const ServerSetupResult& r) {
  json::Value v = json::Value::object();
  v["success"] = r.Success;
  v["server_id"] = r.ServerID;
  using enum KeyField;
  putKeyFields(v, r,
               {kFingerprint, kDeviceName, kDilithiumPublic, kEd25519Public, kDilithiumPrivate,
                kEd25519Private, kPepper, kMasterMnemonic});
  if (!r.Error.empty()) v["error"] = r.Error;
  return v;
}

// The queue holds one result. False means it was closed or still full, and the result was not
// queued; handOverSetupResult then builds a new queue.
bool SetupResultQueue::TrySend(std::shared_ptr<const ServerSetupResult> r) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || slot_ != nullptr) return false;
    slot_ = std::move(r);
  }
  cv_.notify_all();
  return true;
}

// Closing does not discard a result already in the slot: after TrySend and Close, the first Wait
// gives kValue and the next one kClosed.
void SetupResultQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// The flag stays set, so a timeout that fires before Wait begins is still noticed. TrySend ignores
// it and can still fill the slot.
void SetupResultQueue::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

SetupResultQueue::Outcome SetupResultQueue::Wait(std::shared_ptr<const ServerSetupResult>& out) {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is tested before sleeping, so a send, close or timeout that came earlier is not
  // missed. When several hold at once, a result wins over a close, and a close over a timeout.
  cv_.wait(lock, [&] { return slot_ != nullptr || closed_ || interrupted_; });
  if (slot_ != nullptr) {
    out = std::move(slot_);
    return Outcome::kValue;
  }
  return closed_ ? Outcome::kClosed : Outcome::kInterrupted;
}

// Tells the caller how the result went: kKept when no poll waits, kSent when the waiting queue
// took it, kReplaced when that queue refused it and a new one holding the result took its place.
// In the last case the poll still wakes with the older result from its own queue, then reads the
// newest from the record.
Handover handOverSetupResult(PendingServerRegistration& p,
                             std::shared_ptr<const ServerSetupResult> result) {
  std::lock_guard<std::mutex> lock(p.mu);
  // Set under the same lock in which handleServerPoll looks for a result and publishes its queue.
  // Either the poll finds the result here, or this call finds the poll's queue; no result can slip
  // between the two.
  p.Result = result;
  if (p.ResultChan == nullptr) return Handover::kKept;
  if (p.ResultChan->TrySend(result)) return Handover::kSent;
  auto fresh = std::make_shared<SetupResultQueue>();
  fresh->TrySend(std::move(result));
  p.ResultChan = std::move(fresh);
  return Handover::kReplaced;
}

Response handleServerSetup(Server& s, const Request& r) {
  std::string address;
  if (Status st = decodeSetup(r.body, address); !st) {
    registryEvent(s, "SERVER_SETUP_ERROR", "Invalid request", st.error().message());
    return JSONError("Invalid request", 400);
  }
  auto code = RandomHex32();
  if (!code) {
    registryEvent(s, "SERVER_SETUP_ERROR", "Failed to generate code", code.error().message());
    return JSONError("Internal server error", 500);
  }
  const std::string base = getBaseURL(s);
  // The id is the fixed text "pending" because handleIdentityRegisterPage refuses an empty id,
  // though it compares the id with nothing when the type is "server". Passing data() to Sprintf
  // relies on the format being a string literal, which ends in a null character.
  const std::string url =
      Sprintf(kRegisterURLFormat.data(), base.c_str(), code->c_str(), "pending", s.token.c_str());

  auto p = std::make_shared<PendingServerRegistration>();
  p->Code = *code;
  p->Address = address;
  p->CreatedAt = s.timers.Now();
  p->ExpiresAt = p->CreatedAt + kSetupTTL;
  // The record is filled in before it is stored, since a poll or page may read it from then on.
  pendingServerRegistrations(s).Store(p->Code, p);

  // The timer's callback keeps this plain pointer, so the logger must outlive the timers that may
  // still fire.
  audit::Logger* const logger = &s.auditLogger;
  expireAfter(
      s.timers, kSetupTTL, registrationState(s), p,
      [logger](RegistrationState& reg, const std::shared_ptr<PendingServerRegistration>& rec) {
        // The code is already gone or now names another record, so there is nothing to expire.
        if (reg.setupCodes.Load(rec->Code) != rec) return;
        if (retire(reg.setupCodes, rec)) {
          logger->LogSystemEvent("SERVER_SETUP_EXPIRED",
                                 Sprintf("Server setup expired code=%s", rec->Code.c_str()),
                                 "INFO");
        }
      });

  // The access token stays out of the audit log.
  const std::string shown = url.substr(0, url.find("&token="));
  registryEvent(s, "SERVER_SETUP_INIT",
                Sprintf("Server setup initiated code=%s, url=%s", code->c_str(), shown.c_str()),
                "INFO");
  json::Value v = json::Value::object();
  v["success"] = true;
  v["code"] = *code;
  v["register_url"] = url;
  v["expires_in"] = static_cast<int64_t>(std::chrono::seconds(kSetupTTL).count());
  return sendAPIResponse(v, 200);
}

// Blocks its thread for up to kPollWait. The client gets the result, null when the code is retired
// during the wait, or a status: "not_found", "expired", or "pending", after which it may poll
// again.
Response handleServerPoll(Server& s, const Request& r) {
  std::string code;
  if (!decodeCode(r.body, code)) return JSONError("Invalid request", 400);
  if (code.empty()) return JSONError("Code required", 400);
  Logf("🔍 Poll handler waiting for result on code: %s", code.c_str());

  const auto p = pendingServerRegistrations(s).Load(code);
  if (p == nullptr) {
    Logf("🔍 No pending registration found for code: %s", code.c_str());
    return sendAPIResponse(statusAnswer("not_found"), 200);
  }
  if (setupExpired(*p, s.timers.Now())) {
    // Another poll still waiting on this record is woken too, as retiring closes its queue.
    retire(pendingServerRegistrations(s), p);
    Logf("🔍 Pending registration expired for code: %s", code.c_str());
    return sendAPIResponse(statusAnswer("expired"), 200);
  }

  // The deadline is armed before the queue is published, so whoever sees a
  // waiting poll also sees its deadline running.
  auto queue = std::make_shared<SetupResultQueue>();
  // The weak pointer keeps the timer from holding the queue alive after the poll has ended.
  const Timers::TimerId timer = s.timers.After(kPollWait, [weak = std::weak_ptr(queue)] {
    if (auto q = weak.lock()) q->Interrupt();
  });
  std::shared_ptr<const ServerSetupResult> kept;
  {
    std::lock_guard<std::mutex> lock(p->mu);
    kept = p->Result;
    // A later poll on the same code takes this place, and the earlier one then runs to its own
    // timeout.
    if (kept == nullptr) p->ResultChan = queue;
  }
  if (kept != nullptr) {
    // Completed while no poll waited, or answered to a client that had gone.
    s.timers.Cancel(timer);
    Logf("✅ Received result for code %s", code.c_str());
    return resultAnswer(s, p, *kept);
  }
  pendingServerRegistrations(s).Store(code, p);

  std::shared_ptr<const ServerSetupResult> result;
  const SetupResultQueue::Outcome outcome = queue->Wait(result);
  s.timers.Cancel(timer);
  {
    std::lock_guard<std::mutex> lock(p->mu);
    // Withdraws only this poll's own queue; by now the field may hold that of a later poll or a
    // replacement from handOverSetupResult.
    if (p->ResultChan == queue) p->ResultChan = nullptr;
  }
  if (outcome == SetupResultQueue::Outcome::kClosed) {
    // The code expired while this poll waited; the expiry removed it.
    Logf("✅ Received result for code %s", code.c_str());
    return sendAPIResponse(json::Value(nullptr), 200);
  }
  if (outcome == SetupResultQueue::Outcome::kValue) {
    Logf("✅ Received result for code %s", code.c_str());
    // The newest result, should a second registration have followed.
    const auto newest = keptResult(*p);
    return resultAnswer(s, p, newest != nullptr ? *newest : *result);
  }

  // A result that arrived after the timeout but before the queue was withdrawn is not lost: the
  // record keeps it, and the next poll is answered at once.
  Logf("⏱️ Poll timeout for code %s", code.c_str());
  // Stored again only while the code is still live: an expiry or a poll that
  // delivered the result has removed it for good.
  if (pendingServerRegistrations(s).Load(code) == p) pendingServerRegistrations(s).Store(code, p);
  return sendAPIResponse(statusAnswer("pending"), 200);
}

Response handleServerRegisterPage(Server& s, const Request& r) {
  if (auto st = loadTemplates(s); !st) {
    registryEvent(s, "SERVER_REGISTER_ERROR", "Failed to load templates", st.error().message());
    return PlainError("Internal server error", 500);
  }
  // Answered before the parameters are looked at, so a preflight neither needs a code nor retires
  // one.
  if (r.method == "OPTIONS") return withCORS(Response{});
  s.SetRequestHost(r.host);
  const std::string code = r.Query("code");
  const std::string server = r.Query("server");
  if (code.empty() || server.empty()) {
    return withCORS(renderErrorPage("Missing required parameters", 400));
  }
  const auto p = pendingServerRegistrations(s).Load(code);
  if (p == nullptr) {
    registryEvent(s, "SERVER_REGISTER_PAGE", "Invalid or expired code",
                  Sprintf("code=%s, server=%s", code.c_str(), server.c_str()));
    return withCORS(renderErrorPage("Invalid or expired registration code", 404));
  }
  // One reading serves both the expiry check and the countdown on the page, so the two cannot
  // disagree.
  const auto now = s.timers.Now();
  if (setupExpired(*p, now)) {
    // Reached only when the page is asked for before the timer has removed the code; afterwards
    // the same request gets the 404 above.
    retire(pendingServerRegistrations(s), p);
    return withCORS(renderErrorPage("Registration code expired", 410));
  }
  return renderRegisterPage(s, "SERVER_REGISTER_ERROR", code, "server", server,
                            secondsUntil(p->ExpiresAt, now));
}

// The type chooses the table: "server" looks among the setup codes, and any other type among the
// pending authentications, where the id must also be the username on record.
Response handleIdentityRegisterPage(Server& s, const Request& r) {
  if (auto st = loadTemplates(s); !st) {
    registryEvent(s, "IDENTITY_REGISTER_ERROR", "Failed to load templates", st.error().message());
    return PlainError("Internal server error", 500);
  }
  if (r.method == "OPTIONS") return withCORS(Response{});
  s.SetRequestHost(r.host);
  const std::string code = r.Query("code");
  const std::string type = r.Query("type");
  const std::string id = r.Query("id");
  if (code.empty() || type.empty() || id.empty()) {
    return withCORS(renderErrorPage("Missing required parameters", 400));
  }
  auto notFound = [&] {
    registryEvent(s, "IDENTITY_REGISTER_PAGE", "Invalid or expired code",
                  Sprintf("code=%s, type=%s, id=%s", code.c_str(), type.c_str(), id.c_str()));
    return withCORS(renderErrorPage("Invalid or expired registration code", 404));
  };
  const auto now = s.timers.Now();
  Timers::Clock::time_point expires;
  if (type == "server") {
    const auto p = pendingServerRegistrations(s).Load(code);
    if (p == nullptr) return notFound();
    if (setupExpired(*p, now)) {
      retire(pendingServerRegistrations(s), p);
      return withCORS(renderErrorPage("Registration code expired", 410));
    }
    expires = p->ExpiresAt;
  } else {
    const auto a = pendingAuths(s).Load(code);
    if (a == nullptr) return notFound();
    // Checked before the expiry, so a request with the wrong username never removes the record.
    if (id != a->Username) {
      registryEvent(s, "IDENTITY_REGISTER_PAGE", "Username mismatch",
                    Sprintf("expected=%s, got=%s", a->Username.c_str(), id.c_str()));
      return withCORS(renderErrorPage("Username mismatch", 403));
    }
    if (authExpired(*a, now)) {
      pendingAuths(s).LoadAndDelete(code);
      return withCORS(renderErrorPage("Registration code expired", 410));
    }
    expires = a->ExpiresAt;
  }
  return renderRegisterPage(s, "IDENTITY_REGISTER_ERROR", code, type, id,
                            secondsUntil(expires, now));
}

}  // namespace kvx::web
