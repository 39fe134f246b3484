#include "pkg/shared/base/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/shared/base/fd.h"
#include "pkg/shared/base/sys.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "replace_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

// A new file and a replaced one both get the data and exactly the mode
// asked for, whatever the umask, and no temporary file stays behind.
TEST_F(ReplaceFileTest, WritesTheDataWithTheModeAskedFor) {
  const mode_t old_umask = ::umask(077);
  struct Case {
    bool existing;
    unsigned mode;
  };
  for (const Case c : {Case{false, 0600}, Case{true, 0640}, Case{true, 0600}}) {
    SCOPED_TRACE(c.mode);
    const fs::path target = dir_ / "data.json";
    if (c.existing) {
      write(target, "old content");
      fs::permissions(target, fs::perms::all);
    } else {
      fs::remove(target);
    }
    ASSERT_TRUE(ReplaceFile(target, "new content", {.temporary_prefix = ".data.", .mode = c.mode}));
    EXPECT_EQ(read(target), "new content");
    EXPECT_EQ(modeOf(target), c.mode);
    EXPECT_EQ(entries(), std::vector<std::string>{"data.json"});
  }
  ::umask(old_umask);
}

// A step that fails before the rename leaves the target as it was and takes
// the temporary file away; the error says which step, and the caller's
// wording sees the step and the system's error number.
TEST_F(ReplaceFileTest, AFailureLeavesTheTargetAndNoTemporary) {
  const fs::path target = dir_ / "data.json";
  struct Case {
    std::string name;
    std::function<void()> arrange;  // makes the step fail
    fs::path path;
    ReplaceStep step;
    int err;
    std::string prefix;  // of the default wording
  };
  const std::vector<Case> cases = {
      // No directory to make the temporary file in.
      {"create", [] {}, dir_ / "missing" / "data.json", ReplaceStep::kCreate, ENOENT,
       "open " + (dir_ / "missing" / ".data.").string()},
      // The target is a non-empty directory: the rename cannot replace it.
      {"rename", [&] { fs::create_directories(target / "inside"); }, target, ReplaceStep::kRename,
       EISDIR, "rename " + (dir_ / ".data.").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    c.arrange();
    const auto before = entries();
    std::optional<ReplaceStep> seen_step;
    int seen_err = -1;
    const Status plain = ReplaceFile(c.path, "new", {.temporary_prefix = ".data."});
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().message().starts_with(c.prefix)) << plain.error().message();
    EXPECT_TRUE(plain.error().message().ends_with(SysError("", c.err).message()))
        << plain.error().message();
    const Status worded = ReplaceFile(
        c.path, "new",
        {.temporary_prefix = ".data.", .word = [&](ReplaceStep step, int err, const Error& e) {
           seen_step = step;
           seen_err = err;
           return Error::Wrap("saving", e);
         }});
    ASSERT_FALSE(worded);
    EXPECT_TRUE(worded.error().message().starts_with("saving: " + c.prefix));
    EXPECT_EQ(seen_step, c.step);
    EXPECT_EQ(seen_err, c.err);
    EXPECT_EQ(entries(), before);
  }
  EXPECT_TRUE(fs::is_directory(target / "inside"));  // the last case's target
}

// The caller's check runs on the written file just before the rename; its
// refusal comes back unchanged and nothing is replaced.
TEST_F(ReplaceFileTest, ACheckBeforeTheRenameCanRefuse) {
  const fs::path target = dir_ / "data.json";
  write(target, "old content");
  struct stat checked {};
  const Status st = ReplaceFile(target, "new content",
                                {.temporary_prefix = ".data.",
                                 .mode = 0640,
                                 .before_rename = [&](const struct stat& written) -> Status {
                                   checked = written;
                                   return Fail("not ours");
                                 }});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "not ours");
  EXPECT_EQ(checked.st_size, static_cast<off_t>(std::string("new content").size()));
  EXPECT_EQ(checked.st_mode & 07777, 0640u);
  EXPECT_EQ(read(target), "old content");
  EXPECT_EQ(entries(), std::vector<std::string>{"data.json"});
}

// A temporary file is named by its prefix and six characters, owner-only,
// and held under a lock that a remover of leftovers cannot take.
TEST_F(ReplaceFileTest, TemporaryFilesAreLockedWhileOpen) {
  std::string path;
  Fd held(OpenLockedTemporary(dir_.string(), ".data.", path));
  ASSERT_GE(held.get(), 0) << -held.get();
  const std::string name = fs::path(path).filename();
  EXPECT_TRUE(name.starts_with(".data.")) << name;
  EXPECT_EQ(name.size(), std::string(".data.").size() + 6) << name;
  EXPECT_EQ(modeOf(path), 0600u);
  Fd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(other.get(), 0);
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_EQ(held.close(), 0);
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(OpenLockedTemporary((dir_ / "missing").string(), ".data.", path), -ENOENT);
}

}  // namespace
}  // namespace kvx
