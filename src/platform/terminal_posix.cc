#include "platform/terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console/terminal_keys.h"

namespace fitsfloat {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCursorAnswerWait{100};

// What the signal handlers need to give the terminal back. Set up before the
// handlers are installed and not changed afterwards, but for the flags.
struct SavedTerminal {
  int terminal = -1;
  int output = -1;
  termios mode{};
  volatile sig_atomic_t prepared = 0;
  volatile sig_atomic_t restored = 0;
  volatile sig_atomic_t hungUp = 0;
  // The hangup handler writes a byte here, so that a read waiting in poll
  // wakes up even when the signal came just before poll was called.
  int hangupPipe[2] = {-1, -1};
};
SavedTerminal savedTerminal;

// Safe in a signal handler; does its work once.
void restoreTerminal() {
  if (!savedTerminal.prepared || savedTerminal.restored) return;
  ::tcsetattr(savedTerminal.terminal, TCSANOW, &savedTerminal.mode);
  static constexpr char kDefaultColours[] = "\x1b[0m";
  writeAll(savedTerminal.output, kDefaultColours, sizeof kDefaultColours - 1);
  savedTerminal.restored = 1;
}

void onTerminate(int signal) {
  restoreTerminal();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void onHangup(int) {
  int savedErrno = errno;
  restoreTerminal();
  savedTerminal.hungUp = 1;
  if (savedTerminal.hangupPipe[1] >= 0) {
    char byte = 0;
    // A full pipe already holds the news.
    [[maybe_unused]] ssize_t ignored = ::write(savedTerminal.hangupPipe[1], &byte, 1);
  }
  errno = savedErrno;
}

void handle(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  ::sigaction(signal, &action, nullptr);
}

// Whether `fd` is this process's controlling terminal (not merely some
// terminal): only then does the kernel tell its session.
bool isControllingTerminal(int fd) { return ::tcgetsid(fd) >= 0; }

}  // namespace

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t count = ::write(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    data += count;
    size -= static_cast<size_t>(count);
  }
}

std::unique_ptr<PosixTerminal> PosixTerminal::open() {
  int terminal = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (terminal < 0) return nullptr;
  int output = terminal;
  if (isControllingTerminal(STDOUT_FILENO)) {
    output = STDOUT_FILENO;
  } else if (isControllingTerminal(STDERR_FILENO)) {
    output = STDERR_FILENO;
  }
  return std::unique_ptr<PosixTerminal>(new PosixTerminal(terminal, output));
}

PosixTerminal::~PosixTerminal() {
  restoreTerminal();
  // The handlers may still run; they touch the terminal only before it is
  // given back, and the hangup pipe is left open for them.
  ::close(terminal_);
}

void PosixTerminal::prepare() {
  if (savedTerminal.prepared || ::tcgetattr(terminal_, &savedTerminal.mode) != 0) return;
  savedTerminal.terminal = terminal_;
  savedTerminal.output = output_;
  if (::pipe2(savedTerminal.hangupPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    savedTerminal.hangupPipe[0] = savedTerminal.hangupPipe[1] = -1;
  }
  savedTerminal.prepared = 1;
  handle(SIGTERM, onTerminate, 0);
  handle(SIGHUP, onHangup, SA_RESTART);

  termios raw = savedTerminal.mode;
  raw.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed already are the user's first answer.
  ::tcsetattr(terminal_, TCSANOW, &raw);
}

void PosixTerminal::write(std::string_view bytes) { writeAll(output_, bytes.data(), bytes.size()); }

Terminal::Input PosixTerminal::read(std::string& bytes,
                                    std::optional<std::chrono::milliseconds> timeout) {
  if (!typeahead_.empty()) {
    bytes += typeahead_;
    typeahead_.clear();
    return Input::kReady;
  }
  return receive(bytes, timeout);
}

Terminal::Input PosixTerminal::receive(std::string& bytes,
                                       std::optional<std::chrono::milliseconds> timeout) {
  Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    if (savedTerminal.hungUp) gone_ = true;
    if (gone_) return Input::kGone;
    int wait = -1;
    if (timeout) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Input::kTimedOut;
      wait = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{terminal_, POLLIN, 0}, {savedTerminal.hangupPipe[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) gone_ = true;
    if (ready <= 0 || fds[1].revents != 0) continue;
    if ((fds[0].revents & POLLIN) == 0) {
      gone_ = true;  // POLLHUP, POLLERR or POLLNVAL without data
      continue;
    }
    char buffer[4096];
    ssize_t count = ::read(terminal_, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<size_t>(count));
      return Input::kReady;
    }
    // The end of input on a terminal means that it hung up.
    if (count == 0 || (errno != EINTR && errno != EAGAIN)) gone_ = true;
  }
}

ScreenSize PosixTerminal::size() {
  ScreenSize size;
  winsize window{};
  if (::ioctl(terminal_, TIOCGWINSZ, &window) == 0) {
    if (window.ws_col > 0) size.columns = window.ws_col;
    if (window.ws_row > 0) size.rows = window.ws_row;
  }
  return size;
}

std::optional<ScreenPosition> PosixTerminal::cursorPosition() {
  write("\x1b[6n");
  Clock::time_point deadline = Clock::now() + kCursorAnswerWait;
  for (;;) {
    if (std::optional<ScreenPosition> position = takeCursorReport(typeahead_)) return position;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || receive(typeahead_, left) != Input::kReady) return std::nullopt;
  }
}

}  // namespace fitsfloat
