#pragma once
// The token file of the registered relying servers.

#include <memory>
#include <string>

namespace kvx::web {

struct RegistrationState;

// Reads the server registration and bootstrap token tables from
// <dir>/tokens.json (ServerSetup::tokenDir) into a fresh registration state,
// for ServerSetup::registrations. A missing file is silent; an unreadable or
// unparsable one logs one warning and leaves the tables empty. Called once at
// program start, in every mode.
std::shared_ptr<RegistrationState> loadTokens(const std::string& dir);

}  // namespace kvx::web
