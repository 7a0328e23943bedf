/*
 * Asks for both names, then hands them to convertFile, whose exit code is returned and whose
 * reported lines go to the console.
 */
#include "run/conversion_run.h"

#include <optional>
#include <string>

#include "run/console_dialogue.h"

namespace fitsfloat {

int runConversion(Files& files, Console& console) {
  console.prepareConsole();
  showBanner(console);
  std::optional<std::string> inputName = askFileName(console, kInputPrompt);
  std::optional<std::string> outputName;
  if (inputName) outputName = askFileName(console, kOutputPrompt);
  // Also true when the first answer was missing, as the second question is then skipped; an empty
  // typed name passes.
  if (!outputName) {
    // Nothing has been opened yet, so there is no log to write to.
    console.showMessage("ERROR: the console was lost before both file names were typed");
    return kExitFailed;
  }
  return convertFile(files, {std::move(*inputName), std::move(*outputName)},
                     [&console](LineKind kind, const std::string& text) {
                       console.showMessage(labeledLine(kind, text));
                     });
}

}  // namespace fitsfloat
