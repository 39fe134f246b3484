// The identity file routes: save, load, list and delete encrypted identity
// files in the server's identity directory (./data/identities unless set
// otherwise). The store does the encryption and names the
// files; these handlers check the requests and turn results into answers.
// Every request opens its own store on the directory.

#include <string>
#include <string_view>

#include "internal/kvx41/core/identity_store.h"
#include "internal/kvx41/web/generation/generation_api.h"
#include "pkg/shared/base/log.h"

namespace kvx::web {
namespace {

// Load and delete refuse a name with ".." or "/" anywhere.
bool isAcceptedFileName(std::string_view name) {
  // Two dots count even inside a longer name such as a..b. An empty name passes, so the callers
  // test for that first.
  return name.find("..") == std::string_view::npos && name.find('/') == std::string_view::npos;
}

// Turns the path the store returns into a bare name: /data/x.id becomes x.id, and a path with no
// slash comes back whole. The result holds no slash, which load and delete would refuse.
std::string lastPathElement(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Response storeUnavailable() { return JSONError("Failed to create identity store", 500); }

}  // namespace

// The checks go from the body as a whole to its fields, so the first one that fails picks the 400
// answer, and the store is opened only for a complete request. identity is tested before it is
// dereferenced for the store.
Response handleSaveIdentity(Server& s, const Request& r) {
  SaveIdentityRequest req;
  if (!decodeRequest(r.body, req)) return JSONError("Invalid request", 400);
  if (!req.identity) return JSONError("Missing identity", 400);
  if (req.passphrase->empty()) return JSONError("Missing passphrase", 400);

  auto store = core::NewIdentityStore(s.identityDir);
  if (!store) return storeUnavailable();
  auto path = store->SaveIdentity(*req.identity, req.passphrase.get());
  if (!path) {
    // A file that large would never load again: refused like a bad request.
    if (path.error().Is(ErrorKind::kTooLarge)) return JSONError("Identity too large", 400);
    return JSONError(path.error().message(), 500);
  }

  json::Value answer = json::Value::object();
  answer["success"] = true;
  // Only the name goes out, not the server's directory; this is the form that load and delete take
  // as filename.
  answer["filename"] = lastPathElement(*path);
  return sendAPIResponse(answer, 200);
}

Response handleLoadIdentity(Server& s, const Request& r) {
  LoadIdentityRequest req;
  if (!decodeRequest(r.body, req)) return JSONError("Invalid request", 400);
  if (req.filename.empty()) return JSONError("Missing filename", 400);
  if (req.passphrase->empty()) return JSONError("Missing passphrase", 400);
  // Refused before the store is opened, so a name with a slash or two dots does not reach
  // LoadIdentity.
  if (!isAcceptedFileName(req.filename)) return JSONError("Invalid filename", 400);

  auto store = core::NewIdentityStore(s.identityDir);
  if (!store) return storeUnavailable();
  auto identity = store->LoadIdentity(req.filename, req.passphrase.get());
  // Each load failure gets a 500 with the store's own text; no error kind is told apart here,
  // unlike in save and delete.
  if (!identity) return JSONError(identity.error().message(), 500);
  return sendAPIResponse(core::ToJson(*identity), 200);
}

Response handleListIdentities(Server& s, const Request&) {
  auto store = core::NewIdentityStore(s.identityDir);
  if (!store) return storeUnavailable();
  auto names = store->ListIdentities();
  if (!names) return JSONError(names.error().message(), 500);

  json::Map answer = json::Map::object();
  // With no identities the field is null rather than an empty array, so a client has to accept
  // both forms.
  answer["identities"] = names->empty() ? json::Map(nullptr) : json::Map(*names);
  return sendAPIResponse(answer, 200);
}

Response handleDeleteIdentity(Server& s, const Request& r) {
  // The query value arrives decoded, so the name check below also sees a slash that was sent as
  // %2F.
  const std::string filename = r.Query("filename");
  if (filename.empty()) return JSONError("Missing filename", 400);
  if (!isAcceptedFileName(filename)) return JSONError("Invalid filename", 400);

  auto store = core::NewIdentityStore(s.identityDir);
  if (!store) return storeUnavailable();
  if (auto st = store->DeleteIdentity(filename); !st) {
    if (st.error().Is(ErrorKind::kNotFound)) return JSONError("Identity not found", 404);
    return JSONError(st.error().message(), 500);
  }
  json::Map answer = json::Map::object();
  answer["success"] = true;
  return sendAPIResponse(answer, 200);
}

// Returns nothing: a failure is only logged, and the caller goes on either way. RemoveLeftovers
// gives a count or an error, and a count of zero leaves no log line. The store is built directly
// on the directory instead of through NewIdentityStore, so there is no failed creation to handle.
void removeIdentityLeftovers(const Server& s) {
  const core::IdentityStore store{s.identityDir};
  auto removed = store.RemoveLeftovers();
  if (!removed) {
    Logf("⚠️  Warning: leftover temporary files in %s could not all be removed: %s",
         store.BaseDir.c_str(), removed.error().message().c_str());
  } else if (*removed > 0) {
    Logf(
        "🧹 Removed %zu leftover temporary file(s) of interrupted identity saves or deletes from "
        "%s",
        *removed, store.BaseDir.c_str());
  }
}

}  // namespace kvx::web
