#include "internal/kvx41/audit/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvx::audit {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Runs every test in a fresh temporary working directory with umask 0, so
// the modes seen on disk are exactly the modes the logger asked for, and
// captures what the logger writes to file descriptor 2.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    char tmpl[] = "/tmp/kvx_audit_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    old_umask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::permissions(dir_ / "log", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  // Calls f with standard error redirected to a file; returns what was written.
  template <typename F>
  std::string CaptureStderr(F f) {
    const fs::path cap = dir_ / "stderr.txt";
    const int fd = ::open(cap.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    f();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    std::string out = readFile(cap);
    fs::remove(cap);
    return out;
  }

  fs::path LogFile() const { return dir_ / "log" / "kvx41" / "audit.log"; }

  fs::path old_cwd_;
  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(LoggerTest, DisabledLoggerWritesNothingAnywhere) {
  Logger logger(false);
  const std::string err = CaptureStderr([&] {
    logger.LogSystemEvent("WEB_SERVER_START", "KVX-41 web server starting", "addr=x");
    logger.LogAPIEvent("/api/generate", "POST", "127.0.0.1", 401);
  });
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(dir_ / "log"));
  EXPECT_TRUE(logger.Close().has_value());
}

TEST_F(LoggerTest, FirstEventCreatesDirectoryAndFileWithPrivateModes) {
  Logger logger(true);
  const std::string err = CaptureStderr([&] {
    logger.LogSystemEvent("AUTH_SUCCESS", "Auth completed successfully", "user=a, code=b");
  });

  EXPECT_EQ(modeOf(dir_ / "log"), 0700u);
  EXPECT_EQ(modeOf(dir_ / "log" / "kvx41"), 0700u);
  EXPECT_EQ(modeOf(LogFile()), 0600u);

  // The same single line on standard error and in the file, with a local
  // RFC 3339 time stamp of whole seconds.
  const std::regex line(
      R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\] AUTH_SUCCESS: Auth completed successfully - user=a, code=b\n)");
  EXPECT_TRUE(std::regex_match(err, line)) << err;
  EXPECT_EQ(readFile(LogFile()), err);
}

TEST_F(LoggerTest, ExistingFileKeepsModeAndContentAndIsAppended) {
  fs::create_directories(dir_ / "log" / "kvx41");
  { std::ofstream(LogFile()) << "earlier line\n"; }
  fs::permissions(LogFile(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  Logger logger(true);
  CaptureStderr([&] {
    logger.LogSystemEvent("E1", "m1", "d1");
    logger.LogSystemEvent("E2", "m2", "d2");
  });

  EXPECT_EQ(modeOf(LogFile()), 0640u);
  const std::string content = readFile(LogFile());
  ASSERT_EQ(content.rfind("earlier line\n", 0), 0u) << content;
  const std::string rest = content.substr(std::string("earlier line\n").size());
  EXPECT_TRUE(
      std::regex_match(rest, std::regex(R"(\[[^\]]+\] E1: m1 - d1\n\[[^\]]+\] E2: m2 - d2\n)")))
      << rest;
}

TEST_F(LoggerTest, ApiEventShowsMethodBeforePath) {
  Logger logger(true);
  const std::string err =
      CaptureStderr([&] { logger.LogAPIEvent("/api/generate", "POST", "127.0.0.1", 401); });
  EXPECT_NE(err.find("] API: POST /api/generate from 127.0.0.1 - Status: 401\n"), std::string::npos)
      << err;
}

// Texts from the network cannot add lines or reach the terminal: every field
// has its control characters escaped and is cut after 1 KiB, the same on
// standard error and in the file.
TEST_F(LoggerTest, FieldsAreEscapedAndBoundedToOneLine) {
  Logger logger(true);
  const std::string forged = "a:b\n[2030-01-01T00:00:00Z] API_AUTH_APPROVE: forged - x";
  const std::string err = CaptureStderr([&] {
    logger.LogSystemEvent("E\r1", "user " + forged, "k=\x1b[31mred\x7f\t");
    logger.LogSystemEvent("E2", std::string(5000, 'm'), "d");
    logger.LogAPIEvent("/x\ny", "GET", "127.0.0.1", 200);
  });
  EXPECT_EQ(readFile(LogFile()), err);
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_TRUE(lines[0].ends_with(
      "] E\\r1: user a:b\\n[2030-01-01T00:00:00Z] API_AUTH_APPROVE: forged - x - "
      "k=\\x1b[31mred\\x7f\\t"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] E2: " + std::string(1024, 'm') + "...[cut, 5000 bytes] - d"))
      << lines[1].substr(0, 80);
  EXPECT_TRUE(lines[2].ends_with("] API: GET /x\\ny from 127.0.0.1 - Status: 200")) << lines[2];
}

// The file cannot be written: the event still reaches standard error and is
// followed by one failure line; the logger keeps working afterwards.
TEST_F(LoggerTest, FileFailureIsReportedOnStandardErrorOnly) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& dir);
    const char* reason;  // expected end of the failure line
  };
  const Case cases[] = {
      {"log directory is a file", [](const fs::path& d) { std::ofstream(d / "log") << "x"; },
       "failed to create log directory: mkdir ./log: not a directory\n"},
      {"audit.log is a directory",
       [](const fs::path& d) { fs::create_directories(d / "log" / "kvx41" / "audit.log"); },
       "open ./log/kvx41/audit.log: is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "log");
    c.prepare(dir_);
    Logger logger(true);
    const std::string err = CaptureStderr([&] { logger.LogSystemEvent("EV", "msg", "det"); });
    const size_t nl = err.find('\n');
    ASSERT_NE(nl, std::string::npos) << err;
    EXPECT_NE(err.substr(0, nl).find("] EV: msg - det"), std::string::npos) << err;
    EXPECT_EQ(err.substr(nl + 1), std::string("Failed to write audit log: ") + c.reason);
  }
}

// A log directory the process may not write to. The event runs in a child
// process that, when started as root, first becomes an unprivileged user, so
// the permission check applies.
TEST_F(LoggerTest, UnwritableDirectoryGivesPermissionError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::create_directories(dir_ / "log" / "kvx41");
  const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir_, readOnly | fs::perms::owner_write);
  fs::permissions(dir_ / "log" / "kvx41", readOnly);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        Logger(true).LogSystemEvent("EV", "msg", "det");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\] EV: msg - det\n"
      "Failed to write audit log: open \\./log/kvx41/audit\\.log: permission denied\n$");
  fs::permissions(dir_ / "log" / "kvx41", fs::perms::owner_all);
}

}  // namespace
}  // namespace kvx::audit
