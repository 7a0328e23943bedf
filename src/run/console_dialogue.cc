/*
 * Writes the banner and the questions line by line, and cuts each typed line down to one file
 * name. A lost console comes back as no value, an empty answer as an empty string, so a caller can
 * tell them apart.
 */
#include "run/console_dialogue.h"

namespace fitsfloat {
namespace {

constexpr std::string_view kBanner[] = {
    "        ***************************************",
    "        *                                     *",
    "        *   PROGRAM FOR READING AND WRITING   *",
    "        *   FITS FILES USING QUORVANTELLIX    *",
    "        *                                     *",
    "        *      Programmed by Quennelbry       *",
    "        *        www.fitsfloat.example        *",
    "        *       Version 1.0  June 2015        *",
    "        *                                     *",
    "        ***************************************",
};

void writeLine(Console& console, std::string_view text) {
  console.writeText(text);
  console.endLine();
}

}  // namespace

void showBanner(Console& console) {
  for (std::string_view line : kBanner) writeLine(console, line);
}

std::optional<std::string> askFileName(Console& console, std::string_view prompt) {
  writeLine(console, "");
  writeLine(console, prompt);
  writeLine(console, "including path (if not in same directory");
  writeLine(console, "as program) and file extension (.fit)-");
  std::optional<std::string> line = console.readLine();
  if (!line) return std::nullopt;
  return firstField(*line);
}

std::string firstField(std::string_view line) {
  size_t start = line.find_first_not_of(' ');
  // A blank line ends here, which also keeps front() below from reading an empty view.
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  if (line.front() == '"') {
    line.remove_prefix(1);
    // Without a closing quote, find gives npos and substr takes the rest. Commas and spaces inside
    // the quotes stay.
    return std::string(line.substr(0, line.find('"')));
  }
  line = line.substr(0, line.find(','));
  // Finds nothing only when the comma came first, as leading spaces are gone; "my file.fit , x"
  // gives "my file.fit".
  size_t end = line.find_last_not_of(' ');
  return std::string(line.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace fitsfloat
