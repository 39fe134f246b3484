#pragma once
// The process log: progress and diagnostic lines on standard error, each
// prefixed with the local date and time ("YYYY/MM/DD HH:MM:SS ").

namespace kvx {

// Formats one line, prefixes it with the local date and time and writes it to
// standard error with a single write, so lines logged from several threads
// never interleave. A newline is added when the text does not end in one.
// Never fails (a write error is ignored). Thread-safe.
void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Logs like Logf, then ends the process with status 1 at once: standard
// output is flushed, but no destructors or exit handlers run, so callers wipe
// their secrets before calling it.
[[noreturn]] void Fatalf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output and standard error and ends the process with the
// status at once, without running destructors or exit handlers: background
// tasks (interrupt watcher, display input, request threads) may still be
// running and must not see objects destroyed under them. Callers wipe their
// secrets first.
[[noreturn]] void ExitNow(int status);

}  // namespace kvx
