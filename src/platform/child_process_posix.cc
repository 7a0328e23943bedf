#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/sanitizers.h"
#include "platform/child_process.h"
#include "platform/posix_error.h"

namespace fitsfloat {
namespace {

// How the child ends when its work fails, and when it finds itself without
// its caller.
constexpr int kExitWorkFailed = 3;
constexpr int kExitOrphan = 4;

// The pipe's capacity, a hint: large enough that the child runs a few blocks
// ahead of the reader, so that neither waits on the other.
constexpr int kPipeBytes = 1 << 20;

class PipeWriter : public ChildPipe {
 public:
  explicit PipeWriter(int fd) : fd_(fd) {}

  bool write(const void* bytes, size_t count) override {
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
      ssize_t written = ::write(fd_, at, count);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      at += written;
      count -= static_cast<size_t>(written);
    }
    return true;
  }

 private:
  int fd_;
};

// The process's address space now, in bytes: the first field of
// /proc/self/statm, in pages. 0 when it cannot be read.
uint64_t addressSpaceNow() {
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = "";
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  return std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// How the child ends when it would take more memory than its limit, where
// the limit is kept by counting (see below).
constexpr int kExitOutOfMemory = 5;

// The sanitizers reserve terabytes of address space for their own
// bookkeeping, and fail under any limit on it: there the child's allocations
// are counted instead, through the sanitizer's allocator.
#ifdef FITSFLOAT_ADDRESS_SANITIZER
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*,
                                                                          size_t),
                                                         void (*onFree)(const volatile void*));

size_t allocationLimit = 0;

void stopAtAllocationLimit(const volatile void*, size_t) {
  if (__sanitizer_get_current_allocated_bytes() > allocationLimit) ::_exit(kExitOutOfMemory);
}

// The hooks are taken in pairs only.
void ignoreFree(const volatile void*) {}

void limitMemory(uint64_t /*addressSpace*/, uint64_t extra) {
  allocationLimit = __sanitizer_get_current_allocated_bytes() + extra;
  __sanitizer_install_malloc_and_free_hooks(stopAtAllocationLimit, ignoreFree);
}
#else
void limitMemory(uint64_t addressSpace, uint64_t /*extra*/) {
  if (addressSpace == 0) return;
  const rlimit limit{addressSpace, addressSpace};
  ::setrlimit(RLIMIT_AS, &limit);
}
#endif

// Runs in the child, and never returns.
[[noreturn]] void runChild(ChildProcess::Work work, File& input, const std::string& argument,
                           pid_t caller, uint64_t addressSpace, uint64_t extra, int data,
                           int messages) {
  // The child must not outlive its caller, however the caller ends.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != caller) ::_exit(kExitOrphan);
  // A reader that has gone ends the child, as it should; and a fault ends it
  // by its signal, whatever handlers the caller has (a sanitizer's, say), so
  // that the caller learns which.
  for (int fault : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(fault, SIG_DFL);
  limitMemory(addressSpace, extra);
  PipeWriter pipe(data);
  ChildInput childInput;
  childInput.asRead = &input;
  Status status = work(childInput, argument, pipe);
  if (status.ok()) ::_exit(0);
  PipeWriter(messages).write(status.message().data(), status.message().size());
  // _exit: nothing of the caller's (its buffers, its exit handlers) runs twice.
  ::_exit(kExitWorkFailed);
}

}  // namespace

struct ChildProcess::System {
  pid_t pid;
  int data;      // the read end of the child's results
  int messages;  // the read end of the work's failure message
  int silenceSeconds;
  bool reaped = false;
  int waitStatus = 0;  // once reaped
};

ChildProcess::ChildProcess(std::unique_ptr<System> system) : system_(std::move(system)) {}

bool ChildProcess::serveWhenAsked(Work, int*) { return false; }

Status ChildProcess::start(Work work, File& input, File& /*systemFile*/,
                           const std::string& argument, const Limits& limits,
                           std::unique_ptr<ChildProcess>* child) {
  child->reset();
  int data[2];
  int messages[2];
  if (::pipe2(data, O_CLOEXEC) != 0) return posixError(errno);
  if (::pipe2(messages, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(data[0]);
    ::close(data[1]);
    return posixError(error);
  }
  (void)::fcntl(data[1], F_SETPIPE_SZ, kPipeBytes);
  const uint64_t now = addressSpaceNow();
  const uint64_t addressSpace = now == 0 ? 0 : now + limits.extraAddressSpace;
  const pid_t caller = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(data[0]);
    ::close(messages[0]);
    runChild(work, input, argument, caller, addressSpace, limits.extraAddressSpace, data[1],
             messages[1]);
  }
  const int error = errno;
  ::close(data[1]);
  ::close(messages[1]);
  if (pid < 0) {
    ::close(data[0]);
    ::close(messages[0]);
    return posixError(error);
  }
  child->reset(new ChildProcess(
      std::unique_ptr<System>(new System{pid, data[0], messages[0], limits.silenceSeconds})));
  return Status::OK();
}

ChildProcess::~ChildProcess() {
  if (!system_->reaped) {
    ::kill(system_->pid, SIGKILL);
    int ignored = 0;
    while (::waitpid(system_->pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(system_->data);
  ::close(system_->messages);
}

Status ChildProcess::read(void* buffer, size_t n, bool* broke) {
  *broke = false;
  auto* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    if (system_->reaped) return reap(broke);
    pollfd wait{system_->data, POLLIN, 0};
    const int ready = ::poll(&wait, 1, system_->silenceSeconds * 1000);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return posixError(errno);
    }
    if (ready == 0) {
      ::kill(system_->pid, SIGKILL);
      reap(broke);
      return Status::Error("no data for " + std::to_string(system_->silenceSeconds) + " s");
    }
    const ssize_t got = ::read(system_->data, at + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return posixError(errno);
    }
    if (got == 0) return reap(broke);
    done += static_cast<size_t>(got);
    bytesRead_ += static_cast<uint64_t>(got);
  }
  return Status::OK();
}

Status ChildProcess::reap(bool* broke) {
  *broke = true;
  if (!system_->reaped) {
    while (::waitpid(system_->pid, &system_->waitStatus, 0) < 0 && errno == EINTR) {
    }
    system_->reaped = true;
  }
  if (WIFSIGNALED(system_->waitStatus)) {
    const char* name = ::sigabbrev_np(WTERMSIG(system_->waitStatus));
    return Status::Error(name != nullptr
                             ? std::string("SIG") + name
                             : "signal " + std::to_string(WTERMSIG(system_->waitStatus)));
  }
  if (WIFEXITED(system_->waitStatus) && WEXITSTATUS(system_->waitStatus) == kExitOutOfMemory) {
    return Status::Error("it needed more memory than its limit");
  }
  if (WIFEXITED(system_->waitStatus) && WEXITSTATUS(system_->waitStatus) == kExitWorkFailed) {
    std::string message;
    char chunk[512];
    ssize_t got = 0;
    while ((got = ::read(system_->messages, chunk, sizeof chunk)) > 0 ||
           (got < 0 && errno == EINTR)) {
      if (got > 0) message.append(chunk, static_cast<size_t>(got));
    }
    *broke = false;
    return Status::Error(message);
  }
  return Status::Error("ended after " + std::to_string(bytesRead_) + " bytes");
}

}  // namespace fitsfloat
