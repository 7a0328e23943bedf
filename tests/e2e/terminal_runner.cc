#include "terminal_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace fitsfloat {
namespace {

using Clock = std::chrono::steady_clock;

// Only a bound for a run that went wrong: every wait ends on an event (the
// text awaited, the program's exit), so a generous bound costs a passing run
// nothing. A sanitized build on a loaded two-core machine takes seconds for
// what is a fraction of a second alone.
constexpr auto kPatience = std::chrono::seconds(180);

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// In the child, before exec: the terminal, or the named file, as `fd`.
void attach(int fd, int slave, const std::string& file, int flags) {
  int source = slave;
  if (!file.empty()) source = ::open(file.c_str(), flags | O_CLOEXEC, 0644);
  if (source < 0 || ::dup2(source, fd) < 0) ::_exit(127);
}

}  // namespace

TerminalRun::TerminalRun(const std::string& directory, const TerminalOptions& options)
    : screen_(options.columns, options.rows), answersCursorQuery_(options.answersCursorQuery) {
  screen_.feed(options.shownBefore);
  screen_.forgetWritten();
  winsize window{};
  window.ws_col = static_cast<unsigned short>(options.columns);
  window.ws_row = static_cast<unsigned short>(options.rows);
  check(::openpty(&master_, &slave_, nullptr, nullptr, &window) == 0, "openpty");
  check(::fcntl(master_, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(slave_, F_SETFD, FD_CLOEXEC) == 0,
        "cloexec");
  check(::fcntl(master_, F_SETFL, O_NONBLOCK) == 0, "nonblock");
  check(::tcgetattr(slave_, &modeBefore_) == 0, "tcgetattr");
  // Made before the fork: the child only execs.
  std::vector<std::string> command = options.command;
  if (command.empty()) command.push_back(FITSFLOAT_BINARY);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  child_ = ::fork();
  check(child_ >= 0, "fork");
  if (child_ == 0) {
    ::setsid();
    if (::ioctl(slave_, TIOCSCTTY, 0) != 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
    attach(STDIN_FILENO, slave_, options.standardInput, O_RDONLY);
    attach(STDOUT_FILENO, slave_, options.standardOutput, O_WRONLY | O_CREAT | O_TRUNC);
    attach(STDERR_FILENO, slave_, options.standardError, O_WRONLY | O_CREAT | O_TRUNC);
    // Ignored signals stay ignored across exec; the tests' own settings
    // must not reach the program.
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

TerminalRun::~TerminalRun() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  ::close(slave_);
}

void TerminalRun::type(std::string_view keys) {
  auto deadline = Clock::now() + kPatience;
  while (!keys.empty() && master_ >= 0 && Clock::now() < deadline) {
    ssize_t count = ::write(master_, keys.data(), keys.size());
    if (count > 0) {
      keys.remove_prefix(static_cast<size_t>(count));
    } else {
      // The terminal's input queue is full until the program reads it, and
      // it may be writing meanwhile.
      pump(5);
    }
  }
  pump(0);
}

bool TerminalRun::waitFor(std::string_view text, int times) {
  auto count = [&] {
    int found = 0;
    for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1))
      ++found;
    return found;
  };
  auto deadline = Clock::now() + kPatience;
  while (count() < times) {
    if (Clock::now() >= deadline) return false;
    pump(20);
  }
  return true;
}

bool TerminalRun::waitUntilTaken() {
  auto deadline = Clock::now() + kPatience;
  for (;;) {
    int unread = 0;
    check(::ioctl(slave_, FIONREAD, &unread) == 0, "FIONREAD");
    if (unread == 0) return true;
    if (Clock::now() >= deadline) return false;
    pump(5);
  }
}

void TerminalRun::idle(int milliseconds) {
  auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    pump(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
  }
}

int TerminalRun::wait() {
  auto deadline = Clock::now() + kPatience;
  int status = 0;
  for (;;) {
    pid_t ended = ::waitpid(child_, &status, WNOHANG);
    if (ended == child_) break;
    if (Clock::now() >= deadline) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
      child_ = -1;
      return -1;
    }
    if (!pump(10) && master_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child_ = -1;
  while (pump(0)) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void TerminalRun::signal(int signal) { ::kill(child_, signal); }

void TerminalRun::hangUp() {
  ::close(master_);
  master_ = -1;
}

termios TerminalRun::mode() const {
  termios mode{};
  check(::tcgetattr(slave_, &mode) == 0, "tcgetattr");
  return mode;
}

bool TerminalRun::pump(int milliseconds) {
  if (master_ < 0) return false;
  pollfd fd{master_, POLLIN, 0};
  if (::poll(&fd, 1, milliseconds) <= 0) return false;
  char buffer[4096];
  ssize_t count = ::read(master_, buffer, sizeof buffer);
  if (count <= 0) return false;
  std::string_view bytes(buffer, static_cast<size_t>(count));
  output_.append(bytes);
  screen_.feed(bytes);
  std::string answers = screen_.takeAnswers();
  if (answersCursorQuery_ && !answers.empty()) {
    [[maybe_unused]] ssize_t written = ::write(master_, answers.data(), answers.size());
  }
  return true;
}

}  // namespace fitsfloat
