/* Loaded with LD_PRELOAD into fitsfloat-batch: an open that asks for an
 * unnamed file (O_TMPFILE) fails with EOPNOTSUPP, as on the network and FUSE
 * file systems that have none, so that the batch writes named temporary
 * files, as it does there. Every other open goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

typedef int (*OpenAt)(int, const char*, int, ...);

static int refused(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
  errno = EOPNOTSUPP;
  return 1;
}

static mode_t modeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

static int openAt(const char* symbol, int directory, const char* path, int flags, mode_t mode) {
  static OpenAt real[2];
  const int which = symbol[6] == '6' ? 1 : 0; /* "openat" or "openat64" */
  /* POSIX's way to take a function from dlsym. */
  if (real[which] == NULL) *(void**)&real[which] = dlsym(RTLD_NEXT, symbol);
  if (refused(flags)) return -1;
  return real[which](directory, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openAt("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openAt("openat64", AT_FDCWD, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openAt("openat", directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openAt("openat64", directory, path, flags, mode);
}
