// Request records of the authentication flow and their decoding.

#include "internal/kvx41/web/auth/auth_requests.h"

#include "internal/kvx41/web/generation/generation_api.h"
#include "pkg/shared/base/json_record.h"

namespace kvx::web {
// Turns a request body into a route's record: the overload picked by the record's type pairs JSON
// keys with the fields they fill, and DecodeTexts does the parsing. An absent key is no failure
// here, so the route handlers test for empty fields themselves.
Status decodeRequest(std::string_view body, APIAuthInitRequest& out) {
  return json::DecodeTexts(body, {{"username", &out.username},
                                  {"server_addr", &out.server_addr},
                                  {"server_id", &out.server_id}});
}

Status decodeRequest(std::string_view body, APIAuthApproveRequest& out) {
  return json::DecodeTexts(body, {{"code", &out.code},
                                  {"proof", &out.proof},
                                  {"username", &out.username},
                                  {"fingerprint", &out.fingerprint}});
}

Status decodeRequest(std::string_view body, APIAuthCancelRequest& out) {
  return json::DecodeTexts(body, {{"code", &out.code}});
}

// get() exposes the string held inside the SecretString, so the proof is decoded straight into it
// with no plain string in between.
Status decodeRequest(std::string_view body, APIAuthPepperRequest& out) {
  return json::DecodeTexts(body, {{"proof", &out.proof.get()}});
}

Status decodeRequest(std::string_view body, VerifyRequest& out) {
  return json::DecodeTexts(
      body, {{"master_secret", &out.master_secret.get()}, {"passphrase", &out.passphrase.get()}});
}

}  // namespace kvx::web
