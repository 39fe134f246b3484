#pragma once
// The token file of the registered relying servers.

namespace kvx::web {

// Fills the server registration and bootstrap token tables from
// data/kvx41/tokens.json (relative to the working directory). A missing file
// is silent; an unreadable or unparsable one logs one warning and leaves the
// tables empty. Called once at program start, in every mode.
void loadTokens();

}  // namespace kvx::web
