// fitsfloat: converts a FITS image of 16-bit integers or 32-bit floats into a
// FITS image of 32-bit floats, scaled by BSCALE and BZERO, and logs the run in
// FITS-LOG.txt. The command line is not read.
#include <new>

#include "input/decompressor_child.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/conversion_run.h"

int main() {
  if (int exitCode = 0; fitsfloat::serveAsDecompressorWhenAsked(&exitCode)) return exitCode;
  fitsfloat::claimInterruptKeys();
  fitsfloat::setFloatingPointEnvironment();
  try {
    std::unique_ptr<fitsfloat::Files> files = fitsfloat::makeFiles();
    std::unique_ptr<fitsfloat::Console> console = fitsfloat::makeConsole();
    return fitsfloat::runConversion(*files, *console);
  } catch (const std::bad_alloc&) {
    // Nothing sensible can be shown without memory.
    return fitsfloat::kExitOutOfMemory;
  }
}
