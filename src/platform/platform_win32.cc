// The platform objects of Windows.
#include <windows.h>

#include "platform/console_win32.h"
#include "platform/files_win32.h"
#include "platform/platform.h"

namespace fitsfloat {

std::unique_ptr<Files> makeFiles() { return std::make_unique<Win32Files>(); }

std::unique_ptr<Console> makeConsole() { return std::make_unique<Win32Console>(); }

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so standard error redirected to a file or
  // pipe gives false; the mode it stores is not used.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace fitsfloat
