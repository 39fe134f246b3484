// API request bodies through the JSON layer: every request record of the
// generation API decodes the same body, and the proof routes (whose
// derivations are cheap) answer it in full. Every answer must be one JSON
// value and a newline, with a status the routes document.

#include "fuzz/fuzz_input.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/web/generation/generation_api.h"
#include "pkg/shared/wordlists/wordlists.h"

using namespace kvx;
using namespace kvx::web;

namespace {

void checkAnswer(const Response& res) {
  fuzz::Check(res.status == 200 || res.status == 400 || res.status == 401 || res.status == 500,
              "proof route answered an undocumented status");
  fuzz::Check(!res.body.empty() && res.body.back() == '\n', "answer does not end in a newline");
  auto v = json::Parse(res.body);
  fuzz::Check(v.has_value() && v->is_object(), "answer is not a JSON object");
  fuzz::Check(res.status == 200 ? v->contains("success") : v->contains("error"),
              "answer lacks its success or error key");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The word lists load once at start-up, as the program does before any
  // request or command.
  fuzz::Require(wordlists::InitWordlists(), "loading the word lists");
  fuzz::Require(core::EnsureWordlistLoaded(), "the word-list guard");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::AsText(data, size);
  {
    WebRequest r;
    (void)decodeRequest(body, r);
  }
  {
    GetBaseMnemonicRequest r;
    (void)decodeRequest(body, r);
  }
  {
    IdentityRequest r;
    (void)decodeRequest(body, r);
  }
  {
    IdentityMnemonicRequest r;
    (void)decodeRequest(body, r);
  }
  {
    ProofGenerateRequest r;
    if (decodeRequest(body, r)) (void)decodeProof(r.proof.get());
  }

  Server s;
  Request req;
  req.method = "POST";
  req.body = std::string(body);
  req.peer = "127.0.0.1:1";
  checkAnswer(handleGenerateWithProof(s, req));
  checkAnswer(handleGetBaseMnemonicWithProof(s, req));
  checkAnswer(handleIdentityFromMnemonic(s, req));
  return 0;
}
