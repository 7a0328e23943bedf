/*
 * Runs the tasks inside wait() itself: when no report is queued it starts the next task on the
 * calling thread, whose reports land in the queue that wait() then empties one by one.
 */
#include "testing/inline_pool.h"

namespace fitsfloat {

InlinePool::InlinePool(size_t taskCount, const Task& task, const Script& script, int* stops)
    : taskCount_(taskCount), task_(task), script_(script), stops_(stops), reporter_(pending_) {}

WorkerPool::Event InlinePool::wait(int /*milliseconds*/, Report* report) {
  if (script_.quietFirst && !quietTold_) {
    quietTold_ = true;
    return Event::kQuiet;
  }
  // Tested before more tasks run, so a cut after 0 reports comes before the first task.
  if (handedOn_ == script_.cutAfterReports && !cutDone_) {
    cutDone_ = true;
    if (script_.cutByInterrupt) return Event::kInterrupted;
    endWorker();
  }
  while (pending_.empty() && !ended_ && nextTask_ < taskCount_) task_(nextTask_++, reporter_);
  if (pending_.empty()) return Event::kAllEnded;
  *report = pending_.front();
  pending_.pop_front();
  ++handedOn_;
  return Event::kReport;
}

void InlinePool::stop() {
  if (stops_ != nullptr) ++*stops_;
  endWorker();
}

void InlinePool::endWorker() {
  ended_ = true;
  pending_.clear();
}

}  // namespace fitsfloat
