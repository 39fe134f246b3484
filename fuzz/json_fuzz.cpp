// The JSON reader of request bodies against the library's own reader as a
// reference: both accept the same inputs (apart from nesting deeper than the
// reader allows) and read the same value from them.

#include <sstream>

#include "fuzz/fuzz_input.h"
#include "pkg/shared/base/json.h"

using namespace kvx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::AsText(data, size);
  auto ours = json::Parse(body);

  std::istringstream in{std::string(body)};
  json::Value reference;
  bool accepted = true;
  try {
    in >> reference;
  } catch (const nlohmann::json::exception&) {
    accepted = false;
  }

  if (!ours && ours.error().message().find("nesting too deep") != std::string::npos) return 0;
  fuzz::Check(ours.has_value() == accepted, "the readers disagree on whether the input is JSON");
  if (accepted) fuzz::Check(*ours == reference, "the readers read different values");
  return 0;
}
