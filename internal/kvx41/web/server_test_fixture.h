#pragma once
// Shared by the in-process handler tests: requests as the HTTP layer builds
// them, answer bodies as JSON, and a fixture that gives each test an audited
// Server whose files (audit log, token file, identity files) go to a fresh
// directory and whose timers run on a hand-moved clock.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/web/http/listener.h"
#include "internal/kvx41/web/server.h"
#include "internal/kvx41/web/timers.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::web {

// A request for method and target (path and query) from 127.0.0.1:5555 to
// host 127.0.0.1:9990, a name the default Server answers to.
inline Request makeRequest(std::string method, std::string target, std::string body = "") {
  auto r = buildRequest(std::move(method), std::move(target), {{"Host", "127.0.0.1:9990"}},
                        std::move(body), "127.0.0.1:5555");
  EXPECT_TRUE(r.has_value());
  return *r;
}

// The answer's body parsed as JSON (null, with a test failure, when it is not).
inline json::Value bodyOf(const Response& r) {
  auto v = json::Parse(r.body);
  EXPECT_TRUE(v.has_value()) << r.body;
  return v ? *v : json::Value();
}

class ServerFixture : public ::testing::Test {
 protected:
  // setup.timers is replaced by the fixture's hand-moved timers, and its
  // directories by ones in the test's own directory.
  explicit ServerFixture(ServerSetup setup = {}) : server_(withTimers(std::move(setup)), logger_) {}
  ~ServerFixture() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static void SetUpTestSuite() { ASSERT_TRUE(wordlists::InitWordlists().has_value()); }

  // A fresh directory for the test's files.
  static std::filesystem::path freshDir() {
    char tmpl[] = "/tmp/kvx_server_XXXXXX";
    EXPECT_NE(::mkdtemp(tmpl), nullptr);
    return tmpl;
  }

  // How many audit lines name event.
  int events(std::string_view event) const {
    std::ifstream in(dir_ / "log" / "kvx41" / "audit.log");
    const std::string mark = "] " + std::string(event) + ":";
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(mark) != std::string::npos;
    return n;
  }

  const std::filesystem::path dir_ = freshDir();
  audit::Logger logger_{true, dir_ / "log" / "kvx41"};
  ManualTimers timers_;
  Server server_;

 private:
  ServerSetup withTimers(ServerSetup setup) {
    setup.timers = &timers_;
    setup.tokenDir = dir_ / "data" / "kvx41";
    setup.identityDir = dir_ / "data" / "identities";
    return setup;
  }
};

}  // namespace kvx::web
