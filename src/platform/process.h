// Process-wide settings that the run makes at start-up.
#ifndef FITSFLOAT_PLATFORM_PROCESS_H_
#define FITSFLOAT_PLATFORM_PROCESS_H_

namespace fitsfloat {

// Interrupt keys (Ctrl+C and Ctrl+\; on Windows Ctrl+C and Ctrl+Break) are
// claimed and do nothing for the rest of the process, so a conversion is
// never cut short half-written. Every other signal keeps its default.
void claimInterruptKeys();

// Floating-point arithmetic for the rest of the process: 80-bit extended
// precision (64-bit significand) where long double is used, rounding to
// nearest with ties to even, every exception masked so that nothing traps.
void setFloatingPointEnvironment();

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_PROCESS_H_
