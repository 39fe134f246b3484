#include "internal/kvx41/web/handlers.h"

namespace kvx::web {

Response handleHealth(Server&, const Request&) {
  json::Value v;
  v["status"] = "ok";
  v["version"] = "2.0.0";
  return sendAPIResponse(v, 200);
}

Response handleServerApprove(Server&, const Request&) {
  return JSONError("Use /api/identity/register for server registration", 400);
}

}  // namespace kvx::web
