/* Loaded with LD_PRELOAD into fitsfloat or fitsfloat-batch: every flock
 * fails as on a file system that has no locks, with the error NO_LOCKS_ERRNO
 * names (ENOSYS, as Lustre mounted without flock answers; ENOLCK, as NFS
 * whose lock daemon cannot be reached; EOPNOTSUPP, as some FUSE file systems
 * answer), ENOSYS when it names none. Every other call goes through
 * unchanged. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>

static int lockError(void) {
  const char* name = getenv("NO_LOCKS_ERRNO");
  if (name != NULL && strcmp(name, "ENOLCK") == 0) return ENOLCK;
  if (name != NULL && strcmp(name, "EOPNOTSUPP") == 0) return EOPNOTSUPP;
  return ENOSYS;
}

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  errno = lockError();
  return -1;
}
