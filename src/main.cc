// fitsfloat: converts a FITS image of 16-bit integers or 32-bit floats into a
// FITS image of 32-bit floats, scaled by BSCALE and BZERO, and logs the run in
// FITS-LOG.txt. The command line is not read.
#include <new>

#include "platform/console_posix.h"
#include "platform/files_posix.h"
#include "run/conversion_run.h"

int main() {
  try {
    fitsfloat::PosixFiles files;
    fitsfloat::PosixConsole console;
    return fitsfloat::runConversion(files, console);
  } catch (const std::bad_alloc&) {
    // Nothing sensible can be shown without memory.
    return fitsfloat::kExitOutOfMemory;
  }
}
