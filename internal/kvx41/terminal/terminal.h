#pragma once
// The terminal layer: capability detection, colours, line and secret input,
// and the interactive mnemonic display. All output goes to standard output
// and all input comes from standard input.
//
// Output: every write is made under one process-wide lock and flushed at
// once, so texts written from different threads never interleave within a
// write and stay in order with anything the caller printed through stdio.
//
// Input: reads take standard input byte by byte with read(2), so a read
// consumes exactly one line and the next read continues with the next line.

#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"

namespace kvx::terminal {

// 256-colour foreground sequences. Every coloured text ends with ColorReset.
inline constexpr std::string_view ColorRed = "\x1b[38;5;196m";
inline constexpr std::string_view ColorGreen = "\x1b[38;5;46m";
inline constexpr std::string_view ColorYellow = "\x1b[38;5;226m";
inline constexpr std::string_view ColorBlue = "\x1b[38;5;39m";
inline constexpr std::string_view ColorPurple = "\x1b[38;5;141m";
inline constexpr std::string_view ColorCyan = "\x1b[38;5;51m";
inline constexpr std::string_view ColorGray = "\x1b[38;5;244m";
inline constexpr std::string_view ColorWhite = "\x1b[38;5;15m";
inline constexpr std::string_view ColorOrange = "\x1b[38;5;208m";
inline constexpr std::string_view ColorReset = "\x1b[0m";

// The double rule: 69 box-drawing double horizontals, without line end.
inline constexpr std::string_view DoubleRule =
    "═════════════════════════════════════════════════════════════════════";

// Decides once whether standard output understands ANSI sequences: it does
// when standard output is a terminal and TERM is set, non-empty and not
// "dumb". Call at start-up before any other thread uses the layer.
void Init();

// Remembers the attributes of standard input when it is a terminal; a
// failure leaves nothing remembered. Call at start-up, after Init.
void SaveState();

// Sets the remembered attributes again, with immediate effect, when some were
// saved and standard input is a terminal whose foreground this process has.
// Failures are ignored. Thread-safe.
void RestoreState();

// With ANSI support resets colours, shows the cursor, turns line wrap on and
// erases the current line; then RestoreState. Thread-safe.
void Reset();

// Writes text to standard output; without ANSI support escape sequences are
// removed first. Thread-safe.
void WriteString(std::string_view text);

// Writes color + text + ColorReset with ANSI support, the text alone without.
// Sequences inside text itself are kept either way. Adds no line end.
// Thread-safe.
void PrintColored(std::string_view text, std::string_view color);

// Writes the double rule followed by a line end, plainly. Thread-safe.
void PrintDoubleRule();

// Clears the screen and moves the cursor home (ANSI), or writes 50 empty
// lines. Thread-safe.
void ClearScreen();

// Leaves the alternate screen (or clears the screen), resets the terminal and
// prints the green "screen cleared" line. Safe to call from the interrupt
// task while the display runs.
void CleanupScreen();

// Reads one line (up to the line feed or the end of input), trims white
// space at both ends and returns it in NFKD form. A read error returns what
// was read, possibly "". Not for use by two threads at once.
std::string ReadLine();

// The prompt of a hidden read: its text and the colour it is shown in, as
// PrintColored shows it; with no colour the text is written as WriteString
// writes it.
struct Prompt {
  std::string_view text;
  std::string_view color;
};

// Shows the prompt and reads one line with echo off, then prints a line end
// (the typed Enter is not echoed). At a terminal, echo goes off (dropping keys
// typed before the prompt appeared) before the prompt is written, so every
// key typed once the prompt is visible is hidden and read. When standard
// input is not a terminal it reads the line with ReadLine instead. At a
// terminal, echo is never turned on: end of input (^D on an empty line) or a
// read error fails with "end of input" or "read failed: <cause>". The result
// is in NFKD form, not trimmed. The caller owns the result and should wipe
// it.
Result<std::string> ReadPassword(Prompt prompt);

// The raw no-echo read: echo off with line mode, signals and carriage-return
// translation kept on, input typed ahead dropped in the same step, and only
// then the prompt written, so keys typed before it appeared (a second Enter,
// the line feed of a pasted CR LF) never answer it and keys typed after it
// are never echoed; carriage returns are dropped and byte 8 removes the byte
// before it; the terminal attributes are put back before returning.
// The prompt is written in every case; the read fails when standard input is
// not a terminal, on a read error, or at the end of input with nothing read.
// No normalisation, no trimming, no line end printed. The caller owns the
// result and should wipe it.
Result<std::string> ReadNoEchoLine(Prompt prompt);

// Whether Init found ANSI support.
bool AnsiSupported();

// True while DisplayMnemonicInteractive runs. Thread-safe.
bool DisplayActive();

// Shows the mnemonic (words separated by white space) three words at a time,
// each batch until Enter or 18 seconds pass, earlier words masked, and wipes
// the screen at the end. Keys typed before a batch appears are dropped, so
// each batch waits for its own Enter. After a stop and continue (see
// StopWithTerminalLeft) the current batch is drawn again with a fresh 18
// seconds. mode is "kvx41" or anything else for BIP-39 (only
// the tag differs). Returns after the last batch, or at once after a time-out
// in an earlier batch. Restores the terminal on every way out. Reads standard
// input; a line being read when a batch times out is abandoned, so nothing
// else should read standard input afterwards.
void DisplayMnemonicInteractive(std::string_view mnemonic, std::string_view mode);

// Job control, for the task that takes SIGTSTP and SIGCONT (never from a
// signal handler).
//
// StopWithTerminalLeft leaves the terminal clean and stops the process: the
// display's words are wiped and its screen left, the cursor shown and the
// saved attributes set again (echo back on); then stop(SIGTSTP) is called,
// which must stop the process and return once it continues, true to carry on
// or false when the process is to end instead (an interrupt waits). Output of
// other threads waits meanwhile. Continued in the background while a hidden
// read or the display needs the terminal, it calls stop(SIGTTOU), which must
// stop the process only while it is in the background, deciding in the same
// step (a terminal change does), and return once it is in the foreground;
// then it puts back what was
// there: the hidden read's no-echo mode, or the display's screen with the
// current batch drawn again.
using StopFn = bool (*)(int sig);
void StopWithTerminalLeft(StopFn stop);

// Puts back the hidden read's no-echo mode or the display's screen after a
// continue that did not come through StopWithTerminalLeft (after a stop on
// background input, say), when the process is in the foreground.
void PutBackAfterContinue();

}  // namespace kvx::terminal
