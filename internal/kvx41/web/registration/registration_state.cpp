// The registration's tables, reached through the service state.

#include "internal/kvx41/web/registration/registration.h"
#include "internal/kvx41/web/registration/token_tables.h"

namespace kvx::web {

SharedTable<PendingServerRegistration>& pendingServerRegistrations(Server& s) {
  return s.state.registration.Get().setupCodes;
}

IdentityRegistry& identityRegistry(Server& s) { return s.state.registration.Get().identities; }

TokenStore& tokenStore(Server& s) { return s.state.registration.Get().tokens; }

}  // namespace kvx::web
