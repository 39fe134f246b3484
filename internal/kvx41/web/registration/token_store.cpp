// The records of the relying servers as the token file writes them, and the
// loading of the token file at start.

#include "internal/kvx41/web/registration/token_store.h"

#include <ctime>

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/web/generation/generation_api.h"
#include "internal/kvx41/web/registration/registration.h"
#include "internal/kvx41/web/registration/token_tables.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/base/time_text.h"

namespace kvx::web {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Monotonic readings in audit texts count from the start of the process.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

// Case-insensitive member lookup of a file record.
const json::Value* member(const json::Value& obj, std::string_view key) {
  return json::RecordReader(obj).Find(key);
}

Status readText(const json::Value& obj, std::string_view key, std::string& out) {
  return json::RecordReader(obj).GetString(key, out);
}

// An absent or null member leaves the output as it was and is no error. Text that is not valid
// Base64 is, and the key is put into the message so that the log names the field.
Status readBytes(const json::Value& obj, std::string_view key, OptBytes& out) {
  const json::Value* v = member(obj, key);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_string()) return Fail(Sprintf("%s: expected Base64 text", std::string(key).c_str()));
  auto b = json::Base64Decode(v->get<std::string>());
  if (!b) return std::unexpected(Error::Wrap(std::string(key), b.error()));
  out = std::move(*b);
  return Ok();
}

// Treats absent and null members as readBytes does; a text must satisfy parseRfc3339.
Status readTime(const json::Value& obj, std::string_view key, WallClock::time_point& out) {
  const json::Value* v = member(obj, key);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_string()) return Fail(Sprintf("%s: expected a timestamp", std::string(key).c_str()));
  auto t = parseRfc3339(v->get<std::string>());
  if (!t) return std::unexpected(Error::Wrap(std::string(key), t.error()));
  out = *t;
  return Ok();
}

// The first unreadable field refuses the whole record, and parseTokenDatabase then refuses the
// whole file, so a partly read registration is never used.
Result<std::shared_ptr<ServerRegistration>> registrationFrom(const json::Value& v) {
  if (!v.is_object()) return Fail("server registration: expected an object");
  auto r = std::make_shared<ServerRegistration>();
  // Each entry pairs a key with the address of the field it fills. The first names std::pair and
  // so fixes the element type for the braced ones after it, which is why texts, bytes and times
  // need separate lists.
  for (auto [key, field] : {std::pair{"server_id", &r->ServerID},
                            {"fingerprint", &r->Fingerprint},
                            {"device_name", &r->DeviceName},
                            {"master_mnemonic", &r->MasterMnemonic},
                            {"address", &r->Address},
                            {"bootstrap_token", &r->BootstrapToken}}) {
    if (auto st = readText(v, key, *field); !st) return std::unexpected(st.error());
  }
  for (auto [key, field] : {std::pair{"dilithium_public", &r->DilithiumPublic},
                            {"dilithium_private", &r->DilithiumPrivate},
                            {"ed25519_public", &r->Ed25519Public},
                            {"ed25519_private", &r->Ed25519Private},
                            {"pepper", &r->Pepper}}) {
    // A record given up here still runs its destructor, which wipes the private keys read so far.
    if (auto st = readBytes(v, key, *field); !st) return std::unexpected(st.error());
  }
  for (auto [key, field] : {std::pair{"registered_at", &r->RegisteredAt},
                            {"last_seen", &r->LastSeen},
                            {"expires_at", &r->ExpiresAt},
                            {"token_expires_at", &r->TokenExpiresAt}}) {
    if (auto st = readTime(v, key, *field); !st) return std::unexpected(st.error());
  }
  return r;
}

// The keys are spelled as tokenText writes them, unlike the lower-case ones of a registration.
Result<std::shared_ptr<BootstrapTokenInfo>> tokenFrom(const json::Value& v) {
  if (!v.is_object()) return Fail("bootstrap token: expected an object");
  auto t = std::make_shared<BootstrapTokenInfo>();
  if (auto st = readText(v, "Token", t->Token); !st) return std::unexpected(st.error());
  if (auto st = readTime(v, "ExpiresAt", t->ExpiresAt); !st) return std::unexpected(st.error());
  return t;
}

}  // namespace

// Records are held through shared pointers, so the wiping happens when the last holder lets go,
// not when a newer table replaces the record. The public keys are left as they are.
ServerRegistration::~ServerRegistration() {
  for (OptBytes* b : {&DilithiumPrivate, &Ed25519Private, &Pepper}) {
    if (*b) Wipe(**b);
  }
  Wipe(MasterMnemonic);
  Wipe(BootstrapToken);
}

// Keeps absent and empty apart: no value becomes null, while zero bytes become an empty text.
json::Value bytesJSON(const OptBytes& b) {
  if (!b) return nullptr;
  return json::Base64Encode(*b);
}

std::string rfc3339NanoLocal(WallClock::time_point t) {
  // The zero time has a fixed text, which parseRfc3339 turns back into kZeroTime because the year
  // 1 lies outside the range it accepts.
  if (t == kZeroTime) return "0001-01-01T00:00:00Z";
  return Rfc3339NanoLocal(t);
}

// Works in three steps: the fixed 19 characters of date and time, an optional fraction, then a
// zone that must end the text. For example, "2024-05-06T07:08:09.25+02:00" gives 05:08:09 UTC and
// 250000000 nanoseconds.
Result<WallClock::time_point> parseRfc3339(std::string_view text) {
  const std::string s(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  // %n reports how many characters were read. Requiring 19 refuses shortened fields, which %2d
  // alone would accept: "2024-5-06T07:08:09" stops at 18.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6 ||
      used != 19) {
    return Fail(Sprintf("parsing time \"%s\": not RFC 3339", s.c_str()));
  }
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      // Digits after the ninth are skipped, so a finer fraction is cut off, not rounded.
      if (digits < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return Fail(Sprintf("parsing time \"%s\": bad fraction", s.c_str()));
    // Scales the fraction to nanoseconds: ".25" gives 25 after two digits, and seven more
    // multiplications by ten make 250000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    offset = 0;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) {
      return Fail(Sprintf("parsing time \"%s\": bad zone offset", s.c_str()));
    }
    // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
  } else {
    return Fail(Sprintf("parsing time \"%s\": bad zone", s.c_str()));
  }
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) {
    return Fail(Sprintf("parsing time \"%s\": field out of range", s.c_str()));
  }
  using namespace std::chrono;
  const sys_days days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}};
  // The offset is subtracted because the fields are local to the zone: "1970-01-02T00:00:00+01:00"
  // gives 86400 - 3600 = 82800.
  const int64_t epoch =
      days.time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + sec - offset;
  // Beyond the clock's range (the zero time of a record, among others).
  if (epoch < -9000000000LL || epoch > 9000000000LL) return kZeroTime;
  // The range check above keeps this within 64 bits even on a clock that counts nanoseconds:
  // 9000000000 seconds are 9.0e18 of them, and the limit is about 9.22e18.
  return WallClock::time_point(duration_cast<WallClock::duration>(seconds(epoch)) +
                               duration_cast<WallClock::duration>(nanoseconds(nanos)));
}

// Joins the local wall time and zone with the monotonic reading: 1.5 seconds after the process
// start ends in "m=+1.500000000".
std::string longTimeText(WallClock::time_point t, std::chrono::steady_clock::time_point mono) {
  const EpochSplit sp = SplitEpoch(t);
  std::tm tm{};
  localtime_r(&sp.secs, &tm);
  char date[64];
  char zone[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z %Z", &tm);
  const int64_t m = std::chrono::duration_cast<nanoseconds>(mono - kProcessStart).count();
  // The sign is printed separately because integer division would lose it: a quarter second before
  // the start has 0 whole seconds, yet must read "m=-0.250000000".
  const int64_t am = m < 0 ? -m : m;
  return Sprintf("%s%s %s m=%c%lld.%09lld", date, SecondFraction(sp.nanos).c_str(), zone,
                 m < 0 ? '-' : '+', static_cast<long long>(am / 1000000000),
                 static_cast<long long>(am % 1000000000));
}

// Address and bootstrap token are left out when empty, while the four times are always written, a
// zero time included. The value holds secrets, so whoever asks for it has to wipe it, as
// registrationText does.
json::Value registrationJSON(const ServerRegistration& r) {
  json::Value v = json::Value::object();
  v["server_id"] = r.ServerID;
  using enum KeyField;
  putKeyFields(v, r,
               {kFingerprint, kDeviceName, kDilithiumPublic, kDilithiumPrivate, kEd25519Public,
                kEd25519Private, kPepper, kMasterMnemonic});
  if (!r.Address.empty()) v["address"] = r.Address;
  v["registered_at"] = rfc3339NanoLocal(r.RegisteredAt);
  v["last_seen"] = rfc3339NanoLocal(r.LastSeen);
  v["expires_at"] = rfc3339NanoLocal(r.ExpiresAt);
  if (!r.BootstrapToken.empty()) v["bootstrap_token"] = r.BootstrapToken;
  v["token_expires_at"] = rfc3339NanoLocal(r.TokenExpiresAt);
  return v;
}

std::string registrationText(const ServerRegistration& r) {
  json::Value v = registrationJSON(r);
  std::string text = json::MarshalIndent(v);
  // Wipes the intermediate copy once the text is made. The returned text still holds the secrets
  // and is the caller's to wipe; TokenStore does so when it drops or replaces its cached text.
  json::WipeTexts(v);
  return text;
}

std::string tokenText(const BootstrapTokenInfo& t) {
  json::Value v = json::Value::object();
  v["Token"] = t.Token;
  v["ExpiresAt"] = rfc3339NanoLocal(t.ExpiresAt);
  std::string text = json::MarshalIndent(v);
  json::WipeTexts(v);
  return text;
}

// All or nothing: one bad entry in either table makes the whole text fail. A top-level null, or a
// missing or null table, counts as empty.
Result<LoadedTokens> parseTokenDatabase(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  json::Value& db = *parsed;
  LoadedTokens out;
  Status st = Ok();
  if (!db.is_object() && !db.is_null()) st = Fail("token file: expected an object");
  if (const json::Value* s = st && db.is_object() ? member(db, "servers") : nullptr;
      s != nullptr && !s->is_null()) {
    if (!s->is_object()) st = Fail("servers: expected an object");
    for (auto it = s->begin(); st && s->is_object() && it != s->end(); ++it) {
      // Counted before the null check, so the number is that of entries in the file: one null and
      // one full record count as 2 but load only 1.
      ++out.servers;
      if (it.value().is_null()) continue;
      auto r = registrationFrom(it.value());
      if (!r) {
        st = std::unexpected(r.error());
        break;
      }
      out.tables.servers.insert_or_assign(it.key(), std::move(*r));
    }
  }
  if (const json::Value* b = st && db.is_object() ? member(db, "bootstrap_tokens") : nullptr;
      b != nullptr && !b->is_null()) {
    if (!b->is_object()) st = Fail("bootstrap_tokens: expected an object");
    for (auto it = b->begin(); st && b->is_object() && it != b->end(); ++it) {
      ++out.tokens;
      if (it.value().is_null()) continue;
      auto t = tokenFrom(it.value());
      if (!t) {
        st = std::unexpected(t.error());
        break;
      }
      out.tables.tokens.insert_or_assign(it.key(), std::move(*t));
    }
  }
  // The errors above are carried in st instead of being returned at once, so that the parsed
  // secrets are wiped here on failure as well.
  json::WipeTexts(db);
  if (!st) return std::unexpected(st.error());
  return out;
}

// Gives a usable state whatever the disk holds: empty when there is no file or it cannot be
// loaded, otherwise filled from it.
std::shared_ptr<RegistrationState> loadTokens(const std::string& dir) {
  auto state = std::make_shared<RegistrationState>(dir);
  if (const int n = removeStaleTokenTemporaries(dir); n > 0) {
    Logf("🧹 Removed %d temporary token file(s) left by an earlier run", n);
  }
  auto read = readTokenFile(dir);
  // Without Adopt the store knows no file as its own, so the first save creates one but refuses to
  // replace a file that has appeared there meanwhile.
  if (read && !read->text) return state;  // no file yet
  std::string text;
  WipeOnExit<std::string> wipe(text);
  // Starts as a failure so that an unreadable file and an unparsable one take the same path below.
  Result<LoadedTokens> loaded = Fail("");
  if (!read) {
    Logf("Warning: Failed to load tokens: %s", read.error().message().c_str());
  } else {
    text = std::move(*read->text);
    loaded = parseTokenDatabase(text);
    if (!loaded) Logf("Warning: Failed to parse tokens: %s", loaded.error().message().c_str());
  }
  if (!loaded) {
    // Kept, never overwritten: the next save starts a new file beside it.
    auto kept = moveDamagedTokenFile(dir, WallClock::now());
    if (kept) {
      Logf("⚠️  Token file kept as %s; starting with no registrations", kept->c_str());
    } else {
      Logf("⚠️  Token file could not be moved aside (%s); registrations will not be saved",
           kept.error().message().c_str());
      // From here on every write fails with this reason. As TokenStore publishes changes only
      // after a successful write, new registrations are refused rather than kept in memory alone.
      state->tokens.Refuse(
          Sprintf("%s could not be loaded and is left as it is", tokenFilePath(dir).c_str()));
    }
    return state;
  }
  Logf("✅ Loaded %zu servers and %zu tokens from disk", loaded->servers, loaded->tokens);
  // Passes on the device and inode of the file just read, which is what later allows a save to
  // replace exactly that file.
  state->tokens.Adopt(std::move(loaded->tables), read->file);
  return state;
}

void registryEvent(const Server& s, const std::string& event, const std::string& message,
                   const std::string& details) {
  s.auditLogger.LogSystemEvent(event, message, details);
}

}  // namespace kvx::web
