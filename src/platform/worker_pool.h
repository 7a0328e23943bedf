// Numbered tasks done by several workers at once, each worker telling the
// caller of its tasks as it goes, and the user's interrupts taken meanwhile,
// so that the caller decides what they end.
//
// On POSIX systems every worker is a process of its own, forked when the
// pool starts. A task may start a process of its own (the decompressor of a
// tile-compressed image), which is safe only in a process where one thread
// runs: the caller must have no other thread when it starts the pool. A task
// under way when the pool is stopped is ended with its worker, unless it
// asked to be let finish. On Windows the workers are threads, and a task
// under way is let finish.
#ifndef FITSFLOAT_PLATFORM_WORKER_POOL_H_
#define FITSFLOAT_PLATFORM_WORKER_POOL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/status.h"

namespace fitsfloat {

class WorkerPool {
 public:
  // What a worker says of a task. The kinds are the caller's own.
  struct Report {
    size_t task = 0;
    int kind = 0;
    std::string text;  // cut at kMaxReportText bytes
  };
  static constexpr size_t kMaxReportText = 4000;

  class Reporter {
   public:
    virtual void send(const Report& report) = 0;
    // From here to its end the task under way is let finish, its reports
    // with it, by a stop that comes meanwhile: for steps that must not be
    // cut apart. A stop still ends it when it has not ended some seconds
    // later (a file system that no longer answers).
    virtual void finishBeforeStopping() {}

   protected:
    ~Reporter() = default;
  };

  // Runs in a worker, for task 0, 1, ... in turn as workers come free.
  using Task = std::function<void(size_t task, Reporter& reporter)>;

  // Starts `workers` workers on the tasks 0 .. taskCount - 1.
  static Status start(int workers, size_t taskCount, const Task& task,
                      std::unique_ptr<WorkerPool>* pool);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops the pool if it runs and gives the interrupts back.
  virtual ~WorkerPool() = default;

  enum class Event {
    kReport,       // *report is the next report
    kQuiet,        // the time passed with nothing to tell
    kInterrupted,  // the user interrupted the run (Ctrl+C, or SIGTERM on POSIX)
    kAllEnded,     // every worker has ended and every report was taken
  };
  // Waits at most `milliseconds` for something to tell.
  virtual Event wait(int milliseconds, Report* report) = 0;

  // Starts no further task, ends the workers as said above (a worker held
  // still by SIGSTOP is woken for that), and returns once they have ended.
  // The reports they sent are still there to be waited for.
  virtual void stop() = 0;

  // The exit code that says which interrupt came: 128 + its signal number,
  // as shells have it (130 for Ctrl+C).
  virtual int interruptExitCode() const = 0;

 protected:
  WorkerPool() = default;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_WORKER_POOL_H_
