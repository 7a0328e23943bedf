// The program's conversation with the user: the banner and the two questions
// for file names.
#ifndef FITSFLOAT_RUN_CONSOLE_DIALOGUE_H_
#define FITSFLOAT_RUN_CONSOLE_DIALOGUE_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace fitsfloat {

constexpr std::string_view kInputPrompt = "Enter the name of the input FITS file";
constexpr std::string_view kOutputPrompt = "Enter a name for the output FITS file";

// The ten lines of the banner, each followed by a line end.
void showBanner(Console& console);

// An empty line, `prompt` and the two lines that explain what to type, then
// one typed line; returns its first field (possibly empty), or nothing when
// the console is gone.
std::optional<std::string> askFileName(Console& console, std::string_view prompt);

// The first field of a typed line: after leading spaces, either the text
// inside double quotes (to the closing quote or the end of the line, kept as
// it is) or the text up to the first comma with trailing spaces removed.
std::string firstField(std::string_view line);

}  // namespace fitsfloat

#endif  // FITSFLOAT_RUN_CONSOLE_DIALOGUE_H_
