#pragma once
// Helpers shared by the word-list module's own files and its tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/shared/base/error.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::wordlists {

// The built-in bytes of a list text or the manifest by file name
// ("firstname.txt", "checksums.json"); empty when there is no such file.
std::string_view embeddedText(std::string_view name);

// Reads a manifest text. Fails with the JSON reader's message on malformed
// text or a member of the wrong type; absent members stay empty/zero.
Result<Checksums> parseChecksums(std::string_view json);

// Verifies one list text against its manifest entry and returns its words.
// Checks, stopping at the first failure: the SHA3-512 digest (lower-case hex,
// compared byte for byte; `algorithm` is not consulted), the word count, then
// duplicates. `name` is the manifest key used in the messages; `file` is
// informational only.
Result<std::vector<std::string>> loadAndVerify(std::string_view name, std::string_view text,
                                               std::string_view file, std::string_view algorithm,
                                               std::string_view checksum, int64_t count);

// The start-up load: parses the built-in manifest, makes it the manifest in
// force, verifies the three lists and on success stores their words and
// marks the module verified. InitWordlists runs it once.
Status loadAndVerifyAll();

}  // namespace kvx::wordlists
