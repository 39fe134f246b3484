// Answer records of the generation API and the record-style answer.

#include "internal/kvx41/web/generation/generation_api.h"

namespace kvx::web {

json::Value webResponse(bool success, std::string_view result, std::string_view error) {
  json::Value v = json::Value::object();
  v["success"] = success;
  if (!result.empty()) v["result"] = std::string(result);
  if (!error.empty()) v["error"] = std::string(error);
  return v;
}

json::Value identityResponse(bool success, const core::ZORVIdentity* identity,
                             std::string_view error) {
  json::Value v = json::Value::object();
  v["success"] = success;
  if (identity != nullptr) v["identity"] = core::ToJson(*identity);
  if (!error.empty()) v["error"] = std::string(error);
  return v;
}

json::Value baseMnemonicResponse(bool success, std::string_view error) {
  json::Value v = json::Value::object();
  v["success"] = success;
  if (!error.empty()) v["error"] = std::string(error);
  return v;
}

Response recordAnswer(json::Value record) {
  Response r;
  r.status = 200;
  // What content sniffing makes of a JSON text; these routes never set a
  // type of their own.
  r.SetHeader("Content-Type", "text/plain; charset=utf-8");
  r.SetHeader("Cache-Control", "no-store");
  r.body = json::Encode(record);
  r.failed = !record.value("success", false);
  json::WipeTexts(record);
  return r;
}

}  // namespace kvx::web
