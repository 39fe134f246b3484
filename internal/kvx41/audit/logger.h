#pragma once
// The audit log of the web service: one line per event, printed on standard
// error and appended to <log directory>/audit.log (./log/kvx41/audit.log under
// the working directory unless the logger is given another directory).

#include <string>

#include "pkg/shared/base/error.h"

namespace kvx::audit {

class Logger {
 public:
  // The log directory unless another is given.
  static constexpr const char* kDefaultDir = "./log/kvx41";

  // A disabled logger ignores every event (nothing on standard error, no
  // file). The audit file is log_dir/audit.log; log_dir is made when needed.
  explicit Logger(bool enabled, std::string log_dir = kDefaultDir);

  // Writes "[<local RFC 3339 time>] <event>: <message> - <details>" to
  // standard error and appends it to the audit file. In every field control
  // characters are written as visible escapes (\n, \x1b, ...) and more than
  // 1 KiB is cut, ending in "...[cut, <length> bytes]": one event is one line. A file failure is
  // reported on standard error only ("Failed to write audit log: ..."); the
  // caller is never told. Safe to call from any thread at once: each line is
  // one write to standard error and one append-mode write to the file.
  void LogSystemEvent(const std::string& event, const std::string& message,
                      const std::string& details);

  // The "API" event: message "<method> <path> from <client>", details
  // "Status: <status>". Note the argument order: path first, method second.
  void LogAPIEvent(const std::string& path, const std::string& method, const std::string& client,
                   int status);

  // Nothing to release (the file is opened per event); always succeeds.
  Status Close();

 private:
  bool enabled_;
  std::string logDir_;
  std::string logFile_;
};

}  // namespace kvx::audit
