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
 *                   10 ms, for at most 60 s), rather than waiting for ever;
 *   FREEZE_WRITES   "no": hold no write;
 *   FREEZE_FLOCK    hold at the process's first flock too, with the mark
 *                   FREEZE_DIR/flocked.PID: before it is made ("before"), as
 *                   a batch that has just made the mark of its claim on a
 *                   folder and locks it next, or once it has been granted
 *                   ("after"); until FREEZE_FLOCK_RELEASE exists. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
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
  const char* writes = getenv("FREEZE_WRITES");
  if (getenv("FREEZE_DIR") == NULL || (writes != NULL && strcmp(writes, "no") == 0)) return 0;
  if (offset < 2880) return 0;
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

/* Marks this process as held, as FREEZE_DIR/KIND.PID, and waits until the
 * file `release` exists (for ever when it is NULL). */
static void holdHere(const char* kind, const char* release) {
  char name[4096];
  snprintf(name, sizeof name, "%s/%s.%d", getenv("FREEZE_DIR"), kind, (int)getpid());
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  if (release == NULL) {
    for (;;) pause();
  }
  struct timespec tick = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 6000 && access(release, F_OK) != 0; i++) nanosleep(&tick, NULL);
}

int flock(int fd, int operation) {
  static int (*real)(int, int);
  static int seen;
  if (real == NULL) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  const char* when = getenv("FREEZE_FLOCK");
  if (getenv("FREEZE_DIR") == NULL || when == NULL || seen) return real(fd, operation);
  seen = 1;
  const char* release = getenv("FREEZE_FLOCK_RELEASE");
  if (strcmp(when, "before") == 0) holdHere("flocked", release);
  int result = real(fd, operation);
  if (strcmp(when, "after") == 0 && result == 0) {
    int error = errno;
    holdHere("flocked", release);
    errno = error;
  }
  return result;
}

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  if (toHold(fd, offset)) holdHere("frozen", getenv("FREEZE_RELEASE"));
  return real(fd, buffer, n, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset) {
  return pwrite(fd, buffer, n, offset);
}
