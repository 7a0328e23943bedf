// One start of the program is one conversion: the dialogue asks for the two
// file names, and the conversion does the rest. Every failure that stops it
// is shown on the console and written as the log's last line.
#ifndef FITSFLOAT_RUN_CONVERSION_RUN_H_
#define FITSFLOAT_RUN_CONVERSION_RUN_H_

#include "platform/console.h"
#include "platform/files.h"
#include "run/file_conversion.h"

namespace fitsfloat {

// Runs the dialogue and then the conversion with the given console and files,
// and returns the exit code: kExitDone, or kExitFailed when the conversion
// could not be done. The process-wide settings (the interrupt keys, the
// calling thread's floating-point environment) are the caller's to make
// first.
int runConversion(Files& files, Console& console);

}  // namespace fitsfloat

#endif  // FITSFLOAT_RUN_CONVERSION_RUN_H_
