// A terminal for tests: what is written goes to a ScreenModel, and the keys
// come from a script of bursts and pauses. When the script has run out the
// terminal counts as gone, so a test never waits for keys that will not come.
#ifndef FITSFLOAT_TESTING_SCRIPTED_TERMINAL_H_
#define FITSFLOAT_TESTING_SCRIPTED_TERMINAL_H_

#include <deque>
#include <optional>
#include <string>

#include "console/terminal.h"
#include "testing/screen_model.h"

namespace fitsfloat {

class ScriptedTerminal : public Terminal {
 public:
  // A screen of the given size with the cursor at its top left; a terminal
  // that does not answer position queries when `reportsCursor` is false.
  ScriptedTerminal(int columns, int rows, bool reportsCursor = true)
      : screen_(columns, rows), reportsCursor_(reportsCursor) {}

  // Bytes that arrive together, as one key's sequence does.
  void type(std::string bytes) { script_.push_back(std::move(bytes)); }
  // A pause long enough to end a key sequence that is still open.
  void pause() { script_.push_back(std::nullopt); }

  ScreenModel& screen() { return screen_; }
  int prepareCount() const { return prepareCount_; }

  void prepare() override { ++prepareCount_; }
  void write(std::string_view bytes) override { screen_.feed(bytes); }
  Input read(std::string& bytes, std::optional<std::chrono::milliseconds> timeout) override;
  ScreenSize size() override { return screen_.size(); }
  std::optional<ScreenPosition> cursorPosition() override;

 private:
  ScreenModel screen_;
  bool reportsCursor_;
  std::deque<std::optional<std::string>> script_;  // nullopt: a pause
  int prepareCount_ = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_SCRIPTED_TERMINAL_H_
