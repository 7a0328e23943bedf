// Work done in a process of its own, so that whatever goes wrong in it (a
// crash, a hang, memory without end) ends that process and not the caller's.
// The child reads one file of the caller's and writes its results into a
// pipe that the caller reads. On POSIX systems the child is a fork of the
// caller; on Windows, which has no fork, it is a new start of the program,
// which must hand itself to serveWhenAsked first thing.
#ifndef FITSFLOAT_PLATFORM_CHILD_PROCESS_H_
#define FITSFLOAT_PLATFORM_CHILD_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/status.h"
#include "platform/files.h"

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

// What the child's work reads: the caller's file as the caller reads it
// where the child shares the caller's memory (POSIX), or else the system's
// file under it, opened again from the caller's handle of it (Windows).
struct ChildInput {
  File* asRead = nullptr;
  std::unique_ptr<File> reopened;
};

class ChildProcess {
 public:
  struct Limits {
    // The memory the child may take for its work, beyond what it had when
    // it started: allocations past it fail in the child.
    uint64_t extraAddressSpace = uint64_t{1} << 30;
    // How long the child may leave the reader waiting for its next byte.
    int silenceSeconds = 60;
  };

  // The child's work: it reads `input`, as `argument` says, writes what it
  // makes into the pipe and returns its outcome, which ends the child. On
  // Windows the child does the work that its program's main gives
  // serveWhenAsked, which must be this one.
  using Work = Status (*)(ChildInput& input, const std::string& argument, ChildPipe& pipe);

  // Starts `work` in a child process with `limits`, on `input`, whose
  // system file is `systemFile` (`input` itself, or the file it reads
  // through: a file in memory has none, and cannot be given to a Windows
  // child). On POSIX systems only the calling thread goes on in the child,
  // so the caller should have no other thread that holds a lock the work
  // needs; on Windows children may be started from any thread at once. The
  // child ends with the caller, whatever ends the caller. Fails when no
  // process can be made.
  static Status start(Work work, File& input, File& systemFile, const std::string& argument,
                      const Limits& limits, std::unique_ptr<ChildProcess>* child);

  // In a program started by start() as a child: does `work` and returns
  // true, with the program's exit code in `*exitCode`. In any other start
  // of the program (and always on POSIX systems, whose children are forks)
  // returns false at once.
  static bool serveWhenAsked(Work work, int* exitCode);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the child if it still runs, and waits for its end: no process is
  // left behind.
  ~ChildProcess();

  // Reads exactly `n` bytes of what the child wrote. Fails when the child
  // ends or falls silent first: with the work's own failure when it
  // returned one; otherwise with `*broke` set and what ended it: the
  // signal's name ("SIGSEGV") or on Windows the exception's ("access
  // violation"), "it needed more memory than its limit", "ended after N
  // bytes", or "no data for 60 s" (the child is then ended).
  Status read(void* buffer, size_t n, bool* broke);

 private:
  struct System;  // the system's side of the child: its process and pipes
  explicit ChildProcess(std::unique_ptr<System> system);
  // Waits for the child's end, once, and says how it ended.
  Status reap(bool* broke);

  std::unique_ptr<System> system_;
  uint64_t bytesRead_ = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_CHILD_PROCESS_H_
