#pragma once
// The three built-in word lists (first names, last names, fingerprint words),
// their manifest and verification. The lists never change after the start-up
// load; every function here is safe to call from any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pkg/shared/base/error.h"

namespace kvx::wordlists {

// One manifest entry.
struct ListChecksum {
  std::string File;
  std::string Algorithm;
  std::string Checksum;
  int64_t Count = 0;
};

// The whole manifest.
struct Checksums {
  ListChecksum Firstname;
  ListChecksum Lastname;
  ListChecksum Fingerprint;
};

// One entry of GetWordlistInfo.
struct ListInfo {
  int64_t count = 0;
  std::string algorithm;
  std::string checksum;
};

// Start-up load: parses the manifest, verifies the three lists and stores
// their word sequences. Runs once; later calls return the first result.
// On failure the sequences stay empty and the error is returned (the caller
// prints the warning).
Status InitWordlists();

// Re-reads the built-in manifest and re-verifies all three list texts. The
// loaded sequences are not replaced.
Status VerifyWordlists();

// The manifest in force (verifying first if nothing has been verified yet).
Result<Checksums> GetWordlistChecksums();

// Verifies, then reports "firstname", "lastname" and "fingerprint" with the
// loaded word counts and the manifest's algorithm and checksum texts.
Result<std::map<std::string, ListInfo>> GetWordlistInfo();

// The loaded sequences (empty before a successful InitWordlists). The
// references stay valid and unchanged for the life of the process.
const std::vector<std::string>& FirstnameWords();
const std::vector<std::string>& LastnameWords();
const std::vector<std::string>& FingerprintWords();

}  // namespace kvx::wordlists
