#include "internal/kvx41/audit/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/shared/base/format.h"
#include "pkg/shared/base/sys.h"
#include "pkg/shared/base/text.h"
#include "pkg/shared/base/time_text.h"

namespace kvx::audit {
namespace {

constexpr size_t kFieldLimit = 1024;

// Appends line (ended by its newline) to the audit file log_file in log_dir,
// creating directory and file when missing. The file is opened and closed
// per event.
Status writeToFile(const std::string& log_dir, const std::string& log_file,
                   const std::string& line) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  // The file normally exists: open it without O_CREAT first, which spares
  // the directory's exclusive lock that every O_CREAT open takes (concurrent
  // events would queue on it). Any failure takes the full path (directory,
  // then file with O_CREAT), so errors read the same either way.
  int fd = ::open(log_file.c_str(), kFlags & ~O_CREAT);
  if (fd < 0) {
    if (auto st = MakeDirs(log_dir, 0700); !st) {
      return FailWrap("failed to create log directory", st.error());
    }
    fd = ::open(log_file.c_str(), kFlags, 0600);
  }
  if (fd < 0) return std::unexpected(SysError("open " + log_file, errno));
  Status st = WriteAll(fd, line, log_file);
  ::close(fd);
  return st;
}

void writeStderr(const std::string& text) { (void)WriteAll(STDERR_FILENO, text, "/dev/stderr"); }

// A field as it appears in the line: control characters (line breaks,
// terminal escapes) written as visible escapes, so that one event is always
// one line, and at most kFieldLimit bytes of it followed by a marker that
// gives the field's full length.
std::string lineField(std::string_view text) {
  bool cut = false;
  std::string out = EscapeControls(text, kFieldLimit, &cut);
  if (cut) out += Sprintf("...[cut, %zu bytes]", text.size());
  return out;
}

}  // namespace

Logger::Logger(bool enabled, std::string log_dir)
    : enabled_(enabled), logDir_(std::move(log_dir)), logFile_(logDir_ + "/audit.log") {}

void Logger::LogSystemEvent(const std::string& event, const std::string& message,
                            const std::string& details) {
  if (!enabled_) return;
  const std::string stamp = Rfc3339Local(std::chrono::system_clock::now());
  // Concatenated rather than formatted so that no byte of the texts is lost.
  const std::string line = "[" + stamp + "] " + lineField(event) + ": " + lineField(message) +
                           " - " + lineField(details) + "\n";
  writeStderr(line);
  if (auto st = writeToFile(logDir_, logFile_, line); !st) {
    writeStderr("Failed to write audit log: " + st.error().message() + "\n");
  }
}

void Logger::LogAPIEvent(const std::string& path, const std::string& method,
                         const std::string& client, int status) {
  LogSystemEvent("API", method + " " + path + " from " + client, Sprintf("Status: %d", status));
}

Status Logger::Close() { return Ok(); }

}  // namespace kvx::audit
