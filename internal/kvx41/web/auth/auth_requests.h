#pragma once
// Request records of the authentication routes (directory-private). Bodies
// are read as one JSON value: keys match without regard to letter case,
// unknown keys are ignored, absent or null keys leave the field empty. A
// decoding failure is an empty or malformed body, a value that is not an
// object, or a member of the wrong type. Every text of the parsed body is
// wiped before returning.

#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::web {

struct APIAuthInitRequest {
  std::string username;
  std::string server_addr;
  std::string server_id;
};
struct APIAuthApproveRequest {
  std::string code;
  std::string proof;
  std::string username;
  std::string fingerprint;
};
struct APIAuthCancelRequest {
  std::string code;
};
struct APIAuthPepperRequest {
  SecretString proof;
};
struct VerifyRequest {
  SecretString master_secret;
  SecretString passphrase;
};

Status decodeRequest(std::string_view body, APIAuthInitRequest& out);
Status decodeRequest(std::string_view body, APIAuthApproveRequest& out);
Status decodeRequest(std::string_view body, APIAuthCancelRequest& out);
Status decodeRequest(std::string_view body, APIAuthPepperRequest& out);
Status decodeRequest(std::string_view body, VerifyRequest& out);

}  // namespace kvx::web
