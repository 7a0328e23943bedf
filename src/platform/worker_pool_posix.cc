#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <vector>

#include "platform/posix_error.h"
#include "platform/worker_pool.h"

namespace fitsfloat {
namespace {

// What the workers share: the next task to take, and whether to take any.
// Lock-free atomics work across processes in memory mapped shared.
struct SharedCounters {
  std::atomic<uint64_t> nextTask{0};
  std::atomic<bool> stopping{false};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// A report goes through the pipe as this header and its text, in one write of
// at most PIPE_BUF bytes, which POSIX keeps whole among the writes of other
// processes.
struct ReportHeader {
  uint64_t task;
  int32_t kind;
  uint32_t length;
};
static_assert(sizeof(ReportHeader) + WorkerPool::kMaxReportText <= PIPE_BUF);

// The interrupts come through a pipe, which wait() watches with the reports:
// a signal that comes just before the wait begins is not missed.
int interruptPipe[2] = {-1, -1};
volatile sig_atomic_t interruptSignal = 0;

void onInterrupt(int signal) {
  const int saved = errno;
  interruptSignal = signal;
  const char byte = 0;
  (void)!::write(interruptPipe[1], &byte, 1);
  errno = saved;
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM};

// In a worker: whether the task under way is to be let finish, and whether
// a stop came meanwhile, which then ends the worker at the task's end. The
// pool stops its workers by SIGTERM, which a worker takes so.
std::atomic<bool> finishing{false};
std::atomic<bool> stopWaits{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onStop(int /*signal*/) {
  if (!finishing) ::_exit(0);
  stopWaits = true;
}

// How long a stop waits for the workers that finish their tasks: far longer
// than giving two files their names takes, even on a network file system.
constexpr auto kStopWait = std::chrono::seconds(10);

bool readWhole(int fd, void* buffer, size_t n) {
  auto* at = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t got = ::read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

class PipeReporter : public WorkerPool::Reporter {
 public:
  explicit PipeReporter(int fd) : fd_(fd) {}

  void send(const WorkerPool::Report& report) override {
    const size_t length = std::min(report.text.size(), WorkerPool::kMaxReportText);
    char message[sizeof(ReportHeader) + WorkerPool::kMaxReportText];
    const ReportHeader header{report.task, report.kind, static_cast<uint32_t>(length)};
    std::memcpy(message, &header, sizeof header);
    std::memcpy(message + sizeof header, report.text.data(), length);
    // One write: the pipe keeps it whole. Only a signal can cut it short,
    // before anything is written, and every signal the worker gets ends it.
    while (::write(fd_, message, sizeof header + length) < 0 && errno == EINTR) {
    }
  }

  void finishBeforeStopping() override { finishing = true; }

 private:
  int fd_;
};

class ProcessPool : public WorkerPool {
 public:
  ~ProcessPool() override {
    stop();
    for (int fd : {reports_, interruptPipe[0], interruptPipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    interruptPipe[0] = interruptPipe[1] = -1;
    for (size_t i = 0; i < std::size(kInterrupts); ++i) {
      ::sigaction(kInterrupts[i], &previousActions_[i], nullptr);
    }
    if (shared_ != nullptr) ::munmap(shared_, sizeof *shared_);
  }

  Status start(int workers, size_t taskCount, const Task& task) {
    void* shared = ::mmap(nullptr, sizeof(SharedCounters), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return posixError(errno);
    shared_ = new (shared) SharedCounters;

    int reports[2];
    if (::pipe2(reports, O_CLOEXEC) != 0 || ::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      return posixError(errno);
    }
    reports_ = reports[0];
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kInterrupts); ++i) {
      ::sigaction(kInterrupts[i], &action, &previousActions_[i]);
    }

    // What is buffered would otherwise be written once by each worker too.
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    for (int i = 0; i < workers; ++i) {
      const pid_t pid = ::fork();
      if (pid < 0) {
        const int error = errno;
        ::close(reports[1]);
        return posixError(error);
      }
      if (pid == 0) work(parent, reports[1], taskCount, task);
      workers_.push_back(pid);
    }
    // The workers hold the only write ends now: the reports end with them.
    ::close(reports[1]);
    return Status::OK();
  }

  Event wait(int milliseconds, Report* report) override {
    if (!taken_.empty()) {
      *report = std::move(taken_.front());
      taken_.pop_front();
      return Event::kReport;
    }
    if (reports_ < 0) return Event::kAllEnded;
    pollfd watched[2] = {{reports_, POLLIN, 0}, {interruptPipe[0], POLLIN, 0}};
    if (::poll(watched, 2, milliseconds) <= 0) return Event::kQuiet;
    if (watched[1].revents != 0) {
      char bytes[64];
      while (::read(interruptPipe[0], bytes, sizeof bytes) > 0) {
      }
      return Event::kInterrupted;
    }
    if (!readReport(report)) return Event::kAllEnded;
    return Event::kReport;
  }

  // SIGTERM ends a worker at once, or at the end of a task that asked to be
  // let finish; SIGCONT wakes one that SIGSTOP held still, which could
  // otherwise finish nothing. The reports that come meanwhile are kept for
  // wait(), so that no worker waits on a full pipe. SIGKILL ends any that
  // are left when the wait is over.
  void stop() override {
    if (shared_ != nullptr) shared_->stopping = true;
    for (pid_t pid : workers_) {
      ::kill(pid, SIGTERM);
      ::kill(pid, SIGCONT);
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (!workers_.empty() && std::chrono::steady_clock::now() < deadline) {
      if (reports_ >= 0) {
        pollfd watched = {reports_, POLLIN, 0};
        Report report;
        if (::poll(&watched, 1, 10) > 0 && readReport(&report)) taken_.push_back(report);
      } else {
        ::usleep(10000);
      }
      workers_.erase(
          std::remove_if(workers_.begin(), workers_.end(),
                         [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; }),
          workers_.end());
    }
    for (pid_t pid : workers_) ::kill(pid, SIGKILL);
    reapWorkers();
  }

  int interruptExitCode() const override {
    return 128 + (interruptSignal != 0 ? interruptSignal : SIGINT);
  }

 private:
  // A worker's whole life: tasks until none is left or the pool stops.
  [[noreturn]] void work(pid_t parent, int reportEnd, size_t taskCount, const Task& task) {
    // The user's interrupts are the caller's to act on, and so is the
    // worker's end: it must not outlive the caller. SIGTERM is the caller's
    // stop (a SIGTERM to the whole group, as a batch system sends, stops
    // the worker as the caller would).
    ::signal(SIGINT, SIG_IGN);
    struct sigaction stopping = {};
    stopping.sa_handler = onStop;
    stopping.sa_flags = SA_RESTART;
    sigemptyset(&stopping.sa_mask);
    ::sigaction(SIGTERM, &stopping, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    ::close(reports_);
    PipeReporter reporter(reportEnd);
    while (!shared_->stopping) {
      const uint64_t next = shared_->nextTask.fetch_add(1);
      if (next >= taskCount) break;
      task(static_cast<size_t>(next), reporter);
      finishing = false;
      if (stopWaits) break;
    }
    // Without the caller's exit handlers and buffers, which are the caller's.
    ::_exit(0);
  }

  // Reads the next report whole into *report; false once every worker has
  // ended (the pipe's last write end is gone), the workers then reaped.
  bool readReport(Report* report) {
    ReportHeader header;
    if (!readWhole(reports_, &header, sizeof header)) {
      reapWorkers();
      ::close(reports_);
      reports_ = -1;
      return false;
    }
    report->task = header.task;
    report->kind = header.kind;
    report->text.resize(std::min<size_t>(header.length, kMaxReportText));
    if (!readWhole(reports_, report->text.data(), report->text.size())) report->text.clear();
    return true;
  }

  void reapWorkers() {
    for (pid_t pid : workers_) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    workers_.clear();
  }

  SharedCounters* shared_ = nullptr;
  int reports_ = -1;          // the read end of the workers' reports
  std::deque<Report> taken_;  // reports read while stopping, not yet waited for
  std::vector<pid_t> workers_;
  struct sigaction previousActions_[std::size(kInterrupts)] = {};
};

}  // namespace

Status WorkerPool::start(int workers, size_t taskCount, const Task& task,
                         std::unique_ptr<WorkerPool>* pool) {
  auto processes = std::make_unique<ProcessPool>();
  Status started = processes->start(workers, taskCount, task);
  if (!started.ok()) return started;
  *pool = std::move(processes);
  return Status::OK();
}

}  // namespace fitsfloat
