/*
 * Tests the page template set with the built-in pages and with small templates written to a
 * temporary working directory. Since a set loads only once, the tests make their own TemplateSet
 * objects instead of using the process-wide one. They cover escaping, the error text of a failed
 * load, the lasting effect of the first result, and loading from several threads at once.
 */
#include "internal/kvx41/web/pages/pages.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kvx::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The built-in page templates parse, and each fills in its values escaped.
TEST(TemplateSet, BuiltInPagesRender) {
  TemplateSet set;
  Server s;
  ASSERT_TRUE(set.Load(s).has_value());

  auto verify = set.Render(kTemplateVerify, {{"Code", "c0de"},
                                             {"User", "<b>eve</b>"},
                                             {"ServerAddr", "http://murn.test:8080"},
                                             {"ExpiresIn", "299"}});
  ASSERT_TRUE(verify.has_value()) << verify.error().message();
  EXPECT_EQ(verify->status, 200);
  EXPECT_EQ(verify->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(verify->body, HasSubstr("id=\"code\">c0de<"));
  EXPECT_THAT(verify->body, HasSubstr("&lt;b&gt;eve&lt;/b&gt;"));
  // The page itself adds the s after the number of seconds.
  EXPECT_THAT(verify->body, HasSubstr("299s"));
  // No opening braces may remain, which shows that each placeholder was replaced.
  EXPECT_THAT(verify->body, Not(HasSubstr("{{")));

  // Both registration templates are filled with both types: the Type value alone switches the text
  // between 7 and 3 digits. The quotes around alice must come out as character references.
  for (std::string_view name : {kTemplateIdentityRegister, kTemplateServerRegister}) {
    auto server = set.Render(name, {{"Code", "k"}, {"Type", "server"}, {"Identifier", "srv-1"}});
    auto user = set.Render(name, {{"Code", "k"}, {"Type", "user"}, {"Identifier", "\"alice\""}});
    ASSERT_TRUE(server.has_value() && user.has_value()) << name;
    EXPECT_THAT(server->body, HasSubstr("7 digits")) << name;
    EXPECT_THAT(user->body, HasSubstr("3 digits")) << name;
    EXPECT_THAT(user->body, HasSubstr("&#34;alice&#34;")) << name;
  }

  // The main page is not part of the set. As the set is loaded, the error is about the name and
  // has the not-found kind, not the internal one.
  auto unknown = set.Render("kvx", {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::kNotFound);
}

TEST(TemplateSet, RenderBeforeLoadFails) {
  TemplateSet set;
  EXPECT_FALSE(set.Render(kTemplateVerify, {}).has_value());
}

// Development-mode loads from a temporary working directory.
class TemplateSetDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // mkdtemp replaces the X characters in place, so the name needs a writable array.
    char tmpl[] = "/tmp/kvx_pages_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "cmd/kvx41/frontend");
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // Replaces a file of the same name. The stream is a temporary, so the text is flushed and the
  // file closed when the statement ends, before a Load can read it.
  void Write(const char* name, const char* text) {
    std::ofstream(dir_ / "cmd/kvx41/frontend" / name) << text;
  }
  void WriteAll() {
    Write("verify.html", "<p>{{.Code}}</p>");
    Write("register-server.html", "<p>{{.Identifier}}</p>");
    Write("register-identity.html", "<p>{{.Identifier}}</p>");
  }
  fs::path old_cwd_;
  fs::path dir_;
  // Development mode makes Load read below the working directory, which SetUp has moved to dir_.
  Server server_{{.devMode = true}};
};

// The first result sticks: a failed load is not retried, even once the files
// are there.
TEST_F(TemplateSetDiskTest, FailedLoadIsFinal) {
  TemplateSet set;
  auto first = set.Load(server_);
  // The directory is still empty, so the first file in load order, verify.html, is the one named.
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(
      first.error().message(),
      "failed to load verify.html: open cmd/kvx41/frontend/verify.html: no such file or directory");
  WriteAll();
  auto again = set.Load(server_);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), first.error().message());
  EXPECT_FALSE(set.Render(kTemplateVerify, {}).has_value());
}

TEST_F(TemplateSetDiskTest, FirstFailingFileNamesTheError) {
  struct Case {
    const char* missing;  // file left out, or nullptr
    const char* broken;   // file written with a template fault, or nullptr
    const char* wantPrefix;
  };
  const Case cases[] = {
      {"register-server.html", nullptr, "failed to load register-server.html: open "},
      {"register-identity.html", nullptr, "failed to load register-identity.html: open "},
      {nullptr, "register-identity.html",
       "failed to parse register-identity.html: template identity_register:1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantPrefix);
    // Starts each case from an empty directory, so a file removed or broken by the case before
    // does not carry over.
    fs::remove_all(dir_ / "cmd/kvx41/frontend");
    fs::create_directories(dir_ / "cmd/kvx41/frontend");
    WriteAll();
    if (c.missing != nullptr) fs::remove(dir_ / "cmd/kvx41/frontend" / c.missing);
    // Parse has to refuse this text. The message then names both the file and the template, whose
    // names differ: register-identity.html and identity_register.
    if (c.broken != nullptr) Write(c.broken, "<p>{{range .X}}</p>");
    // A new set for each case, because the first result of Load would otherwise be repeated for
    // the rest.
    TemplateSet set;
    auto st = set.Load(server_);
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().message(), ::testing::StartsWith(c.wantPrefix));
    // The other files were fine, yet verify cannot be rendered either: a failed load keeps no
    // template.
    EXPECT_FALSE(set.Render(kTemplateVerify, {}).has_value());
  }
}

// Templates are read once: later edits on disk do not show.
TEST_F(TemplateSetDiskTest, LoadsOnceForConcurrentCallers) {
  WriteAll();
  TemplateSet set;
  std::vector<std::thread> threads;
  // One int per thread, not bool: vector<bool> packs its elements into shared words, so writing
  // neighbouring ones from different threads would be a data race.
  std::vector<int> ok(8, 0);
  for (size_t i = 0; i < ok.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the threads run; set and
    // ok are shared by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      if (!set.Load(server_)) return;
      auto r = set.Render(kTemplateVerify, {{"Code", "x"}});
      ok[i] = r.has_value() && r->body == "<p>x</p>" ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_THAT(ok, ::testing::Each(1));

  // Load succeeds again without reading the edit: y is filled into the old p element, not the new
  // div.
  Write("verify.html", "<div>{{.Code}}</div>");
  ASSERT_TRUE(set.Load(server_).has_value());
  EXPECT_EQ(set.Render(kTemplateVerify, {{"Code", "y"}}).value().body, "<p>y</p>");
}

}  // namespace
}  // namespace kvx::web
