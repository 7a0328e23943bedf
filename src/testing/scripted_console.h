// A console for tests: typed lines come from a script, and everything shown
// is recorded.
#ifndef FITSFLOAT_TESTING_SCRIPTED_CONSOLE_H_
#define FITSFLOAT_TESTING_SCRIPTED_CONSOLE_H_

#include <deque>
#include <string>
#include <vector>

#include "platform/console.h"

namespace fitsfloat {

class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(std::deque<std::string> typedLines = {})
      : typedLines_(std::move(typedLines)) {}

  void prepareConsole() override { ++prepareCount_; }
  void writeText(std::string_view text) override { screen_.append(text); }
  void endLine() override { screen_.push_back('\n'); }
  // The next scripted line; nothing (a lost console) when the script has run
  // out.
  std::optional<std::string> readLine() override;
  void showMessage(std::string_view line) override { messages_.emplace_back(line); }

  // The dialogue's text, "\n" for each line end.
  const std::string& screen() const { return screen_; }
  const std::vector<std::string>& messages() const { return messages_; }
  int prepareCount() const { return prepareCount_; }

 private:
  std::deque<std::string> typedLines_;
  std::string screen_;
  std::vector<std::string> messages_;
  int prepareCount_ = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_SCRIPTED_CONSOLE_H_
