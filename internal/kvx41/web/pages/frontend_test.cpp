/*
 * Exercises ReadFrontendFile in both modes against a small tree in a temporary directory. The disk
 * root is relative, so changing the working directory is what points development mode at that
 * tree; the fixture switches there before a test and back after it. The built-in files are
 * compared with the real source tree instead.
 */
#include "internal/kvx41/web/pages/frontend.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kvx::web {
namespace {

namespace fs = std::filesystem;

std::string readDiskFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs in a fresh temporary working directory holding a small
// cmd/kvx41/frontend/ tree, with one file outside it.
class FrontendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array. The
    // streams below are temporaries, closed at the end of their statements, so the files are
    // complete before a test reads them.
    char tmpl[] = "/tmp/kvx_frontend_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "cmd/kvx41/frontend/sub");
    std::ofstream(dir_ / "cmd/kvx41/frontend/kvx.css") << "edited on disk";
    std::ofstream(dir_ / "cmd/kvx41/frontend/sub/deep.js") << "deep";
    std::ofstream(dir_ / "cmd/kvx41/outside.txt") << "must stay private";
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Done before the removal, so the process is not left standing in a deleted directory.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  fs::path old_cwd_;
  fs::path dir_;
};

TEST_F(FrontendTest, BuiltInTreeHoldsTheSourceFiles) {
  Server s;
  for (const char* name :
       {"kvx.html", "kvx.js", "kvx.css", "verify.html", "register-identity.html",
        "register-server.html", "register-identity.js", "register-server.js", "auth.css"}) {
    auto data = ReadFrontendFile(s, name);
    ASSERT_TRUE(data.has_value()) << name << ": " << data.error().message();
    // The fixture's own kvx.css holds other text, so a match also shows that built-in mode ignores
    // the working directory.
    EXPECT_EQ(*data, readDiskFile(fs::path(KVX_SOURCE_DIR) / "cmd/kvx41/frontend" / name)) << name;
  }
}

TEST_F(FrontendTest, DevModeReadsFromDiskOnEveryCall) {
  Server s({.devMode = true});
  auto first = ReadFrontendFile(s, "kvx.css");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, "edited on disk");
  std::ofstream(dir_ / "cmd/kvx41/frontend/kvx.css") << "edited again";
  EXPECT_EQ(ReadFrontendFile(s, "kvx.css").value_or(""), "edited again");
  EXPECT_EQ(ReadFrontendFile(s, "sub/deep.js").value_or(""), "deep");
}

TEST_F(FrontendTest, DevModeServesBuiltInThirdPartyAssets) {
  // The QR script and fonts exist only in the built-in tree; development
  // mode must still serve them, and only them.
  Server s({.devMode = true});
  auto qr = ReadFrontendFile(s, "vendor/qrcode.js");
  ASSERT_TRUE(qr.has_value()) << qr.error().message();
  EXPECT_EQ(*qr, ReadFrontendFile(Server{}, "vendor/qrcode.js").value_or("built-in missing"));
  // Absent from both trees, so the fallback has to fail as well.
  EXPECT_FALSE(ReadFrontendFile(s, "vendor/missing.js").has_value());
  EXPECT_FALSE(ReadFrontendFile(s, "verify.html").has_value());  // pages come from disk only
}

TEST_F(FrontendTest, NamesOutsideTheTreeAndDirectoriesAreNotFound) {
  // outside.txt exists one level above the frontend directory, so the two names that climb to it
  // would be readable in development mode without the name check. The length 12 keeps the NUL byte
  // in the last name; as a plain C string it would end at kvx.css, which exists.
  const std::string bad[] = {
      "",    "missing.css",    "/etc/passwd",
      "..",  "../outside.txt", "sub/../../outside.txt",
      "sub", "sub/",           std::string("kvx.css\0.png", 12),
  };
  for (bool dev : {false, true}) {
    Server s({.devMode = dev});
    for (const std::string& name : bad) {
      auto data = ReadFrontendFile(s, name);
      EXPECT_FALSE(data.has_value()) << (dev ? "disk: " : "built-in: ") << name;
      if (!data) {
        EXPECT_EQ(data.error().kind(), ErrorKind::kNotFound)
            << name << ": " << data.error().message();
      }
    }
  }
}

TEST_F(FrontendTest, ErrorTextNamesThePath) {
  EXPECT_EQ(ReadFrontendFile(Server{}, "nope.css").error().message(),
            "open frontend/nope.css: file does not exist");
  EXPECT_EQ(ReadFrontendFile(Server({.devMode = true}), "nope.css").error().message(),
            "open cmd/kvx41/frontend/nope.css: no such file or directory");
}

}  // namespace
}  // namespace kvx::web
