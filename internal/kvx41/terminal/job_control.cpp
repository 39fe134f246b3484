// Stop and continue (^Z, fg, bg): the terminal is left clean while the
// process is stopped and put back as it was when it continues.

#include <signal.h>

#include <mutex>
#include <string>

#include "internal/kvx41/terminal/terminal.h"
#include "internal/kvx41/terminal/terminal_internal.h"

namespace kvx::terminal {
namespace {

// Wipes the display's words from the screen, leaves its screen and sets the
// saved attributes again. The caller holds the output lock.
void leaveLocked() {
  std::string text;
  if (wordsShownLocked()) {
    text = isAltScreenSupported() ? "\x1b[2J\x1b[H\x1b[?1049l" : clearScreenText(false);
  }
  if (AnsiSupported()) text += "\x1b[0m\x1b[?25h";
  writeLocked(text);
  restoreForStop();
}

// Switches echo off again for a hidden read, and enters the display's screen
// again with its batch drawn anew. The caller holds the output lock.
void putBackLocked() {
  reapplyHiddenMode();
  // Not once the display has wiped its screen at the end.
  if (!DisplayActive() || !wordsShownLocked()) return;
  std::string text;
  if (isAltScreenSupported()) text += "\x1b[?1049h";
  if (AnsiSupported()) text += "\x1b[?25l";
  writeLocked(text);
  requestRedraw();
}

bool needsTerminal() { return DisplayActive() || hiddenModeActive(); }

}  // namespace

void StopWithTerminalLeft(StopFn stop) {
  // Held until the terminal is put back: no other thread draws words on the
  // screen or writes at all while the process is stopped or in the
  // background.
  std::lock_guard lock(outputMutex());
  leaveLocked();
  if (!stop(SIGTSTP)) return;
  if (!inForeground() && needsTerminal() && !stop(SIGTTOU)) return;
  putBackLocked();
}

void PutBackAfterContinue() {
  std::lock_guard lock(outputMutex());
  if (!inForeground()) return;
  putBackLocked();
}

}  // namespace kvx::terminal
