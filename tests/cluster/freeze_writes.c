/* Loaded with LD_PRELOAD into fitsfloat-batch: the first pwrite past an
 * output's first header block creates FREEZE_DIR/frozen.PID and then waits,
 * before writing. The batch is then held in the middle of writing an output,
 * at the same point on every machine, for the test to kill or cancel it
 * there. Every other write goes through unchanged. Set by the environment:
 *   FREEZE_DIR      where the marks go; nothing is held without it;
 *   FREEZE_TASK     only in the Slurm array task of this number
 *                   (SLURM_ARRAY_TASK_ID), when given;
 *   FREEZE_AFTER    let this many outputs of each process through whole
 *                   first (0 unless given), told apart by their inodes;
 *   FREEZE_RELEASE  go on writing once this file exists (looked for every
 *                   10 ms, for at most 60 s), rather than waiting for ever. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t counting = PTHREAD_MUTEX_INITIALIZER;
static ino_t lastOutput;
static int outputsSeen;

/* Whether this write, to fd, is one to hold: past the header of the output
 * after the first FREEZE_AFTER ones. */
static int toHold(int fd, off_t offset) {
  const char* task = getenv("FREEZE_TASK");
  const char* running = getenv("SLURM_ARRAY_TASK_ID");
  const char* after = getenv("FREEZE_AFTER");
  if (getenv("FREEZE_DIR") == NULL || offset < 2880) return 0;
  if (task != NULL && (running == NULL || strcmp(task, running) != 0)) return 0;
  struct stat info;
  if (fstat(fd, &info) != 0) return 0;
  pthread_mutex_lock(&counting);
  if (outputsSeen == 0 || info.st_ino != lastOutput) {
    lastOutput = info.st_ino;
    outputsSeen++;
  }
  int hold = outputsSeen > (after != NULL ? atoi(after) : 0);
  pthread_mutex_unlock(&counting);
  return hold;
}

static void holdHere(void) {
  char name[4096];
  snprintf(name, sizeof name, "%s/frozen.%d", getenv("FREEZE_DIR"), (int)getpid());
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  const char* release = getenv("FREEZE_RELEASE");
  if (release == NULL) {
    for (;;) pause();
  }
  struct timespec tick = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 6000 && access(release, F_OK) != 0; i++) nanosleep(&tick, NULL);
}

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  if (toHold(fd, offset)) holdHere();
  return real(fd, buffer, n, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset) {
  return pwrite(fd, buffer, n, offset);
}
