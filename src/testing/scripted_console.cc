/*
 * Hands out the scripted lines in order, adding each to the screen text as its echo.
 */
#include "testing/scripted_console.h"

namespace fitsfloat {

std::optional<std::string> ScriptedConsole::readLine() {
  if (typedLines_.empty()) return std::nullopt;
  std::string line = std::move(typedLines_.front());
  typedLines_.pop_front();
  screen_ += line + "\n";
  return line;
}

}  // namespace fitsfloat
