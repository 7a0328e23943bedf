// errno translated into a Status, once, for every POSIX platform file: the
// system's own words, as strerror gives them ("No such file or directory"),
// which the log repeats after the name of the file concerned. Only the
// platform layer reads errno; everything above it sees these messages.
#ifndef FITSFLOAT_PLATFORM_POSIX_ERROR_H_
#define FITSFLOAT_PLATFORM_POSIX_ERROR_H_

#include "base/status.h"

namespace fitsfloat {

// A failure whose message is the system's text for the error number `error`.
Status posixError(int error);

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_POSIX_ERROR_H_
