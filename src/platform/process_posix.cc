#include <fenv.h>
#include <fpu_control.h>
#include <signal.h>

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
  // SSE does float and double: same rounding, no traps.
  ::fesetround(FE_TONEAREST);
  ::fedisableexcept(FE_ALL_EXCEPT);
}

}  // namespace fitsfloat
