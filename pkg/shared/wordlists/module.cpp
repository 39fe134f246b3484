// Module state: the manifest in force, the loaded word sequences, the
// "verified" flag and the one reader/writer lock over them.

#include <mutex>
#include <shared_mutex>

#include "pkg/shared/wordlists/wordlists.h"
#include "pkg/shared/wordlists/wordlists_internal.h"

namespace kvx::wordlists {
namespace {

struct ModuleState {
  std::shared_mutex mu;
  Checksums manifest;
  // Written only by the start-up load, which runs before any reader; read
  // without the lock afterwards.
  std::vector<std::string> firstnames;
  std::vector<std::string> lastnames;
  std::vector<std::string> fingerprints;
  bool verified = false;
};

ModuleState& state() {
  static ModuleState s;
  return s;
}

struct Lists {
  std::vector<std::string> firstnames;
  std::vector<std::string> lastnames;
  std::vector<std::string> fingerprints;
};

Result<std::vector<std::string>> verifyOne(std::string_view name, std::string_view file_name,
                                           const ListChecksum& c) {
  return loadAndVerify(name, embeddedText(file_name), c.File, c.Algorithm, c.Checksum, c.Count);
}

// Verifies the three built-in texts against manifest m, in manifest order.
Result<Lists> verifyAll(const Checksums& m) {
  Lists l;
  KVX_ASSIGN_OR_RETURN(l.firstnames, verifyOne("firstname", "firstname.txt", m.Firstname));
  KVX_ASSIGN_OR_RETURN(l.lastnames, verifyOne("lastname", "lastname.txt", m.Lastname));
  KVX_ASSIGN_OR_RETURN(l.fingerprints, verifyOne("fingerprint", "fingerprint.txt", m.Fingerprint));
  return l;
}

// Parses the built-in manifest and makes it the manifest in force. Caller
// holds the lock exclusively.
Status reloadManifest(ModuleState& s) {
  auto parsed = parseChecksums(embeddedText("checksums.json"));
  if (!parsed) return FailWrap("failed to parse checksums", parsed.error());
  s.manifest = std::move(*parsed);
  return Ok();
}

}  // namespace

Status loadAndVerifyAll() {
  ModuleState& s = state();
  std::unique_lock lock(s.mu);
  KVX_RETURN_IF_ERROR(reloadManifest(s));
  KVX_ASSIGN_OR_RETURN(Lists l, verifyAll(s.manifest));
  s.firstnames = std::move(l.firstnames);
  s.lastnames = std::move(l.lastnames);
  s.fingerprints = std::move(l.fingerprints);
  s.verified = true;
  return Ok();
}

Status InitWordlists() {
  static std::once_flag once;
  static Status result;
  std::call_once(once, [] { result = loadAndVerifyAll(); });
  return result;
}

Status VerifyWordlists() {
  ModuleState& s = state();
  std::unique_lock lock(s.mu);
  KVX_RETURN_IF_ERROR(reloadManifest(s));
  // The words produced here are discarded: the loaded sequences stay those
  // of the start-up load.
  KVX_RETURN_IF_ERROR(verifyAll(s.manifest));
  s.verified = true;
  return Ok();
}

Result<Checksums> GetWordlistChecksums() {
  ModuleState& s = state();
  bool verified = false;
  {
    std::shared_lock lock(s.mu);
    verified = s.verified;
  }
  if (!verified) KVX_RETURN_IF_ERROR(VerifyWordlists());
  std::shared_lock lock(s.mu);
  return s.manifest;
}

Result<std::map<std::string, ListInfo>> GetWordlistInfo() {
  KVX_RETURN_IF_ERROR(VerifyWordlists());
  ModuleState& s = state();
  std::shared_lock lock(s.mu);
  auto entry = [](const std::vector<std::string>& words, const ListChecksum& c) {
    return ListInfo{static_cast<int64_t>(words.size()), c.Algorithm, c.Checksum};
  };
  return std::map<std::string, ListInfo>{
      {"firstname", entry(s.firstnames, s.manifest.Firstname)},
      {"lastname", entry(s.lastnames, s.manifest.Lastname)},
      {"fingerprint", entry(s.fingerprints, s.manifest.Fingerprint)},
  };
}

const std::vector<std::string>& FirstnameWords() { return state().firstnames; }
const std::vector<std::string>& LastnameWords() { return state().lastnames; }
const std::vector<std::string>& FingerprintWords() { return state().fingerprints; }

}  // namespace kvx::wordlists
