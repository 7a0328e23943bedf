/* Loaded with LD_PRELOAD into fitsfloat-batch: in each process, the first
 * link or rename that gives a name ending in ".log" first creates
 * HOLD_DIR/held.PID and waits for a signal the process handles, then goes on.
 * A worker is so held between the names of a file's output and its log, at
 * the same point on every machine, for the test to interrupt the batch
 * there. Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void holdBefore(const char* target) {
  static int held;
  const char* dir = getenv("HOLD_DIR");
  const size_t length = strlen(target);
  if (held || dir == NULL || length < 4 || strcmp(target + length - 4, ".log") != 0) return;
  held = 1;
  char name[4096];
  snprintf(name, sizeof name, "%s/held.%d", dir, (int)getpid());
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  pause();
}

typedef int (*LinkAt)(int, const char*, int, const char*, int);
typedef int (*Rename)(const char*, const char*);
typedef int (*RenameAt2)(int, const char*, int, const char*, unsigned int);

/* The next definition of `name`, POSIX's way. */
static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  static LinkAt real;
  if (real == NULL) *(void**)&real = next("linkat");
  holdBefore(to);
  return real(fromDirectory, from, toDirectory, to, flags);
}

int rename(const char* from, const char* to) {
  static Rename real;
  if (real == NULL) *(void**)&real = next("rename");
  holdBefore(to);
  return real(from, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
              unsigned int flags) {
  static RenameAt2 real;
  if (real == NULL) *(void**)&real = next("renameat2");
  holdBefore(to);
  return real(fromDirectory, from, toDirectory, to, flags);
}
