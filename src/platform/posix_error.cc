/*
 * Wraps strerror's text for an errno value in a failed Status.
 */
#include "platform/posix_error.h"

#include <cstring>

namespace fitsfloat {

Status posixError(int error) { return Status::Error(std::strerror(error)); }

}  // namespace fitsfloat
