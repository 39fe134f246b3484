#pragma once
// The command-line options of kvx41 and the values they fill.

#include <chrono>
#include <cstdint>
#include <string>

#include "cmd/kvx41/flags.h"
#include "cmd/kvx41/identity_flag.h"
#include "pkg/shared/base/version.h"

namespace kvx::cmd {

inline constexpr const char* kProductName = "KVX-41";

struct Options {
  std::string mode;
  IdentityFlag identity;
  int64_t words = 0;
  std::string passphrase;  // accepted, not used: every command asks for its own
  int64_t stretch = 0;     // accepted, not used
  bool debug = false;
  std::string web;
  bool trust_proxy = false;
  std::string external_url;
  std::string listen;
  bool version = false;
  bool dev = false;
  std::chrono::nanoseconds verify_interval{0};
};

// Declares every kvx41 option on set, in the order of the option list,
// with its default stored into opts. opts must outlive set.
void DeclareOptions(OptionSet& set, Options& opts);

}  // namespace kvx::cmd
