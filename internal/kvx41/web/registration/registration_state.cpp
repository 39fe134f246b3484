// The registration's tables, reached through the service state.

#include "internal/kvx41/web/registration/registration.h"
#include "internal/kvx41/web/registration/token_tables.h"

namespace kvx::web {

// The three accessors below go through here, so a server's setup codes, identities and tokens come
// from the same state.
const std::shared_ptr<RegistrationState>& registrationState(Server& s) {
  return s.state.registration.Shared(s.tokenDir);
}

// The reference points into that state and must not outlive it.
PendingTable<PendingServerRegistration>& pendingServerRegistrations(Server& s) {
  return registrationState(s)->setupCodes;
}

IdentityRegistry& identityRegistry(Server& s) { return registrationState(s)->identities; }

TokenStore& tokenStore(Server& s) { return registrationState(s)->tokens; }

}  // namespace kvx::web
