// What a run's dialogue puts on the screen, row by row, for the tests that
// read it back from a real terminal or console.
#ifndef FITSFLOAT_TESTING_EXPECTED_DIALOGUE_H_
#define FITSFLOAT_TESTING_EXPECTED_DIALOGUE_H_

#include <string>
#include <string_view>

namespace fitsfloat {

// The banner's ten rows, each ended with "\n". The program has its own text
// of it: this one is the judge of what it shows.
inline std::string expectedBanner() {
  return "        ***************************************\n"
         "        *                                     *\n"
         "        *   PROGRAM FOR READING AND WRITING   *\n"
         "        *   FITS FILES USING QUORVANTELLIX    *\n"
         "        *                                     *\n"
         "        *      Programmed by Quennelbry       *\n"
         "        *        www.fitsfloat.example        *\n"
         "        *       Version 1.0  June 2015        *\n"
         "        *                                     *\n"
         "        ***************************************\n";
}

// The banner and both questions, with `inputLine` and `outputLine` as typed;
// every row ends with "\n".
inline std::string expectedDialogue(std::string_view inputLine, std::string_view outputLine) {
  return expectedBanner() +
         "\n"
         "Enter the name of the input FITS file\n"
         "including path (if not in same directory\n"
         "as program) and file extension (.fit)-\n" +
         std::string(inputLine) +
         "\n"
         "\n"
         "Enter a name for the output FITS file\n"
         "including path (if not in same directory\n"
         "as program) and file extension (.fit)-\n" +
         std::string(outputLine) + "\n";
}

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_EXPECTED_DIALOGUE_H_
