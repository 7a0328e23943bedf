// The worker pool of the batch's tests and fuzzers: one worker, the calling
// thread, as -j 1, so that a run over memory files is a plain function call.
#ifndef FITSFLOAT_TESTING_INLINE_POOL_H_
#define FITSFLOAT_TESTING_INLINE_POOL_H_

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/worker_pool.h"

namespace fitsfloat {

// What an InlinePool tells beside the reports, and when it cuts the run short.
struct InlinePoolScript {
  bool quietFirst = false;
  size_t cutAfterReports = SIZE_MAX;  // the reports handed on before the cut
  bool cutByInterrupt = true;         // the user interrupts; else the worker ends
  int interruptExitCode = 130;
};

// Hands on the reports one by one, running the next task whenever those of
// the tasks run so far are all taken. A test may have it tell kQuiet first,
// as a real pool may, and cut the run short after some reports, by the
// user's interrupt or by the worker's end. The reports not yet handed on at
// the cut, or at stop(), are lost: they model a worker killed right after
// the last report it got through.
class InlinePool : public WorkerPool {
 public:
  using Script = InlinePoolScript;

  // `stops`, when given, counts the calls of stop().
  InlinePool(size_t taskCount, const Task& task, const Script& script = {}, int* stops = nullptr);

  Event wait(int milliseconds, Report* report) override;
  void stop() override;
  int interruptExitCode() const override { return script_.interruptExitCode; }

 private:
  class QueueReporter : public Reporter {
   public:
    explicit QueueReporter(std::deque<Report>& queue) : queue_(queue) {}
    void send(const Report& report) override { queue_.push_back(report); }

   private:
    std::deque<Report>& queue_;
  };

  void endWorker();

  size_t taskCount_;
  Task task_;
  Script script_;
  int* stops_;
  std::deque<Report> pending_;
  QueueReporter reporter_;
  size_t nextTask_ = 0;
  size_t handedOn_ = 0;
  bool quietTold_ = false;
  bool cutDone_ = false;
  bool ended_ = false;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_INLINE_POOL_H_
