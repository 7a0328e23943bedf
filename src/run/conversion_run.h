// One start of the program is one conversion: the dialogue, the log, the input
// header and, step by step, the output file. Every failure that stops the
// conversion is shown on the console and written as the log's last line.
#ifndef FITSFLOAT_RUN_CONVERSION_RUN_H_
#define FITSFLOAT_RUN_CONVERSION_RUN_H_

#include "platform/console.h"
#include "platform/files.h"

namespace fitsfloat {

// Exit codes of the program.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitOutOfMemory = 255;

// Runs the whole conversion with the given console and files and returns the
// exit code: kExitDone, or kExitFailed when the conversion could not be done.
// The process-wide settings (the interrupt keys, the calling thread's
// floating-point environment) are the caller's to make first.
int runConversion(Files& files, Console& console);

}  // namespace fitsfloat

#endif  // FITSFLOAT_RUN_CONVERSION_RUN_H_
