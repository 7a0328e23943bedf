// The command line of the program for many files, read as getopt reads it.
#ifndef FITSFLOAT_BATCH_OPTIONS_H_
#define FITSFLOAT_BATCH_OPTIONS_H_

#include <string>
#include <vector>

#include "batch/batch_plan.h"

namespace fitsfloat {

constexpr int kExitUsage = 2;

struct BatchOptions {
  BatchRequest request;  // its inputs the command line's names alone
  int jobs = 0;          // files at once; 0 for the number of processors
  bool quiet = false;
  // A list of names, one a line (or ending in NUL with -0), whose names
  // come after the command line's; "-" for standard input.
  bool listGiven = false;
  std::string listFile;
  bool listNulSeparated = false;
  bool sync = false;  // each output and log on the disk before its name appears
};

enum class CommandLine { kRun, kHelp, kVersion, kWrong };

// Reads `arguments` (the program's name first). For kWrong, *error says
// what is wrong, in a sentence for the user.
CommandLine readCommandLine(const std::vector<std::string>& arguments, BatchOptions* options,
                            std::string* error);

// What --help shows.
std::string usageText();

}  // namespace fitsfloat

#endif  // FITSFLOAT_BATCH_OPTIONS_H_
