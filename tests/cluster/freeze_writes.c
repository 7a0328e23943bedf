/* Loaded with LD_PRELOAD into a job's fitsfloat-batch: the first pwrite
 * past an output's first header block, in a process of the array task
 * FREEZE_TASK, creates FREEZE_DIR/frozen.PID and then waits for ever,
 * before writing. The batch is then held in the middle of writing an output,
 * at the same point on every machine, for the test to kill or cancel it
 * there. Every other write goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static void freezeHere(off_t offset) {
  const char* dir = getenv("FREEZE_DIR");
  const char* task = getenv("FREEZE_TASK");
  const char* running = getenv("SLURM_ARRAY_TASK_ID");
  if (dir == NULL || task == NULL || running == NULL || strcmp(task, running) != 0) return;
  if (offset < 2880) return;
  char name[4096];
  snprintf(name, sizeof name, "%s/frozen.%d", dir, (int)getpid());
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  for (;;) pause();
}

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  freezeHere(offset);
  return real(fd, buffer, n, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset) {
  return pwrite(fd, buffer, n, offset);
}
