// Process-wide settings on Windows: the console control handler and the
// floating-point control words.
#include <float.h>
#include <windows.h>

#include "platform/process.h"

namespace fitsfloat {
namespace {

// Runs on a thread of the system's; it only answers, and touches nothing of
// the run. Logoff and shutdown are declined, so they end the process as they
// would without a handler. A closing console is answered too, though the
// system then ends the process all the same.
BOOL WINAPI onControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void claimInterruptKeys() { ::SetConsoleCtrlHandler(onControlEvent, TRUE); }

void setFloatingPointEnvironment() {
  // SSE does float and double: round to nearest, every exception masked.
  unsigned int current = 0;
  ::_controlfp_s(&current, _RC_NEAR | _MCW_EM, _MCW_RC | _MCW_EM);
  // The x87 unit does long double. On x64 the runtime's control functions
  // leave it alone (their precision field is for 32-bit programs only), so
  // its control word is loaded directly: 64-bit significand, round to
  // nearest, all exceptions masked.
  const unsigned short x87 = 0x037f;
  __asm__ volatile("fldcw %0" : : "m"(x87));
}

}  // namespace fitsfloat
