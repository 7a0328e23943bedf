/*
 * Plays the script back one entry per read: a burst is appended to the caller's bytes, a pause
 * turns into a timeout, and an empty script reads as a terminal that is gone.
 */
#include "testing/scripted_terminal.h"

namespace fitsfloat {

Terminal::Input ScriptedTerminal::read(std::string& bytes,
                                       std::optional<std::chrono::milliseconds> timeout) {
  while (!script_.empty() && !script_.front()) {
    script_.pop_front();
    // A reader that waits without limit sleeps through a pause.
    if (timeout) return Input::kTimedOut;
  }
  if (script_.empty()) return Input::kGone;
  // Appended, not assigned: bytes the caller still holds stay in front.
  bytes += *script_.front();
  script_.pop_front();
  return Input::kReady;
}

std::optional<ScreenPosition> ScriptedTerminal::cursorPosition() {
  if (!reportsCursor_) return std::nullopt;
  return screen_.cursor();
}

}  // namespace fitsfloat
