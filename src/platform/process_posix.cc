#include <fpu_control.h>
#include <signal.h>
#include <xmmintrin.h>

#include "platform/process.h"

namespace fitsfloat {

void claimInterruptKeys() {
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
}

void setFloatingPointEnvironment() {
  // The x87 unit does the long double arithmetic: extended precision, round
  // to nearest, all exceptions masked.
  fpu_control_t control = _FPU_EXTENDED | _FPU_RC_NEAREST | _FPU_MASK_IM | _FPU_MASK_DM |
                          _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM;
  _FPU_SETCW(control);
  // SSE does float and double: same rounding, no traps. Set here directly
  // rather than through <fenv.h>, whose functions would load the maths
  // library into every run for these two lines.
  constexpr unsigned kSseRounding = 0x6000;        // the rounding field; 0 is to nearest
  constexpr unsigned kSseExceptionMasks = 0x1F80;  // every exception masked
  _mm_setcsr((_mm_getcsr() & ~kSseRounding) | kSseExceptionMasks);
}

}  // namespace fitsfloat
