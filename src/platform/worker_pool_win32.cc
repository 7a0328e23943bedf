/*
 * Worker threads draw task numbers from an atomic counter and push their reports into a queue
 * under one mutex. The console handler sets a flag under the same mutex, and both wake the caller
 * in wait(), which hands out one event at a time. Stopping lets tasks under way finish and keeps
 * their reports in the queue, so the caller can go on waiting until it is told that all have
 * ended.
 */
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"

namespace fitsfloat {
namespace {

// The reports not yet taken, and what else wait() waits for: a queue that
// the workers and the console's control handler fill.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<WorkerPool::Report> reports;
  int workersRunning = 0;
  bool interrupted = false;
};

Mailbox* currentMailbox = nullptr;  // the pool's, for the control handler

// Runs on a thread of the system's. Ctrl+C and Ctrl+Break are the pool's to
// act on; anything else ends the process as it would without a handler.
BOOL WINAPI onControlEvent(DWORD event) {
  // The system calls this on an ordinary thread, so it may lock a mutex, which a POSIX signal
  // handler may not.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  Mailbox* mailbox = currentMailbox;
  if (mailbox != nullptr) {
    std::lock_guard<std::mutex> lock(mailbox->mutex);
    mailbox->interrupted = true;
    mailbox->changed.notify_all();
  }
  return TRUE;
}

class QueueReporter : public WorkerPool::Reporter {
 public:
  explicit QueueReporter(Mailbox& mailbox) : mailbox_(mailbox) {}

  void send(const WorkerPool::Report& report) override {
    // Copied and cut before the lock is taken, so that other workers wait only for the push.
    WorkerPool::Report sent = report;
    if (sent.text.size() > WorkerPool::kMaxReportText) sent.text.resize(WorkerPool::kMaxReportText);
    std::lock_guard<std::mutex> lock(mailbox_.mutex);
    mailbox_.reports.push_back(std::move(sent));
    mailbox_.changed.notify_all();
  }

 private:
  Mailbox& mailbox_;
};

class ThreadPool : public WorkerPool {
 public:
  ThreadPool() {
    currentMailbox = &mailbox_;
    ::SetConsoleCtrlHandler(onControlEvent, TRUE);
  }

  ~ThreadPool() override {
    stop();
    ::SetConsoleCtrlHandler(onControlEvent, FALSE);
    currentMailbox = nullptr;
  }

  Status start(int workers, size_t taskCount, const Task& task) {
    task_ = task;
    // Set in full before the first thread starts: counted up one by one, it could fall to 0 while
    // workers were still to come.
    mailbox_.workersRunning = workers;
    for (int i = 0; i < workers; ++i) {
      threads_.emplace_back([this, taskCount] {
        QueueReporter reporter(mailbox_);
        while (!stopping_) {
          const size_t next = nextTask_.fetch_add(1);
          if (next >= taskCount) break;
          task_(next, reporter);
        }
        // Signed off after the last task, so a count of 0 means that every report is already
        // queued.
        std::lock_guard<std::mutex> lock(mailbox_.mutex);
        --mailbox_.workersRunning;
        mailbox_.changed.notify_all();
      });
    }
    return Status::OK();
  }

  Event wait(int milliseconds, Report* report) override {
    std::unique_lock<std::mutex> lock(mailbox_.mutex);
    mailbox_.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] {
      return mailbox_.interrupted || !mailbox_.reports.empty() || mailbox_.workersRunning == 0;
    });
    // An interrupt goes ahead of queued reports. Several that come before one wait() merge into a
    // single event.
    if (mailbox_.interrupted) {
      mailbox_.interrupted = false;
      return Event::kInterrupted;
    }
    if (!mailbox_.reports.empty()) {
      *report = std::move(mailbox_.reports.front());
      mailbox_.reports.pop_front();
      return Event::kReport;
    }
    return mailbox_.workersRunning == 0 ? Event::kAllEnded : Event::kQuiet;
  }

  void stop() override {
    stopping_ = true;
    // Joined without the mailbox's mutex, which workers need to send and to sign off. A second
    // call finds no threads and does nothing.
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // 128 + 2, for Ctrl+Break as well as Ctrl+C.
  int interruptExitCode() const override { return 130; }

 private:
  Mailbox mailbox_;
  Task task_;
  std::atomic<size_t> nextTask_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

Status WorkerPool::start(int workers, size_t taskCount, const Task& task,
                         std::unique_ptr<WorkerPool>* pool) {
  auto threads = std::make_unique<ThreadPool>();
  Status started = threads->start(workers, taskCount, task);
  if (!started.ok()) return started;
  *pool = std::move(threads);
  return Status::OK();
}

}  // namespace fitsfloat
