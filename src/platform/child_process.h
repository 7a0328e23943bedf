// Work done in a process of its own, so that whatever goes wrong in it (a
// crash, a hang, memory without end) ends that process and not the caller's.
// The child writes its results into a pipe that the caller reads. POSIX
// systems only.
#ifndef FITSFLOAT_PLATFORM_CHILD_PROCESS_H_
#define FITSFLOAT_PLATFORM_CHILD_PROCESS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/status.h"

namespace fitsfloat {

// The child's end of the pipe.
class ChildPipe {
 public:
  ChildPipe(const ChildPipe&) = delete;
  ChildPipe& operator=(const ChildPipe&) = delete;
  virtual ~ChildPipe() = default;

  // Writes all `count` bytes, waiting while the pipe is full. False when the
  // reader has gone.
  virtual bool write(const void* bytes, size_t count) = 0;

 protected:
  ChildPipe() = default;
};

class ChildProcess {
 public:
  struct Limits {
    // The address space the child may take beyond the caller's when it
    // starts: allocations past it fail in the child.
    uint64_t extraAddressSpace = uint64_t{1} << 30;
    // How long the child may leave the reader waiting for its next byte.
    int silenceSeconds = 60;
  };

  // The child's work: it writes what it makes into the pipe and returns its
  // outcome, which ends the child.
  using Work = std::function<Status(ChildPipe& pipe)>;

  // Starts `work` in a child process with `limits`. Only the calling thread
  // goes on in the child, so the caller should have no other thread that
  // holds a lock the work needs. The child ends with the caller, whatever
  // ends the caller. Fails when no process can be made.
  static Status start(const Work& work, const Limits& limits, std::unique_ptr<ChildProcess>* child);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the child if it still runs, and waits for its end: no process is
  // left behind.
  ~ChildProcess();

  // Reads exactly `n` bytes of what the child wrote. Fails when the child
  // ends or falls silent first: with the work's own failure when it
  // returned one; otherwise with `*broke` set and what ended it: the
  // signal's name ("SIGSEGV"), "ended after N bytes", or "no data for 60 s"
  // (the child is then ended).
  Status read(void* buffer, size_t n, bool* broke);

 private:
  ChildProcess(pid_t pid, int data, int messages, int silenceSeconds)
      : pid_(pid), data_(data), messages_(messages), silenceSeconds_(silenceSeconds) {}
  // Waits for the child's end, once, and says how it ended.
  Status reap(bool* broke);

  pid_t pid_;
  int data_;      // the read end of the child's results
  int messages_;  // the read end of the work's failure message
  int silenceSeconds_;
  uint64_t bytesRead_ = 0;
  bool reaped_ = false;
  int waitStatus_ = 0;  // once reaped
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_CHILD_PROCESS_H_
