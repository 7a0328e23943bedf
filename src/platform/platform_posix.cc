// The platform objects of a POSIX system.
#include <unistd.h>

#include "platform/console_posix.h"
#include "platform/files_posix.h"
#include "platform/platform.h"

namespace fitsfloat {

std::unique_ptr<Files> makeFiles() { return std::make_unique<PosixFiles>(); }

std::unique_ptr<Console> makeConsole() { return std::make_unique<PosixConsole>(); }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace fitsfloat
