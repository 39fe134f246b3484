/*
 * Answers two routes with fixed JSON, reading neither the request nor the shared Server, so both
 * work in any server state.
 */
#include "internal/kvx41/web/handlers.h"
#include "pkg/shared/base/version.h"

namespace kvx::web {

Response handleHealth(Server&, const Request&) {
  json::Value v;
  v["status"] = "ok";
  v["version"] = kVersion;
  return sendAPIResponse(v, 200);
}

Response handleServerApprove(Server&, const Request&) {
  return JSONError("Use /api/identity/register for server registration", 400);
}

}  // namespace kvx::web
