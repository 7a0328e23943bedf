/*
 * Runs the program under test in a child process and hands back how it ended and what it wrote.
 * The run functions only choose arguments for one helper, which forks, feeds standard input,
 * gathers both output pipes until they close or a deadline passes, and then reaps the child.
 * BatchProcess splits this in two: its constructor forks and returns, and wait() reaps the child
 * later and reads its standard error back from a temporary file. In both, a failed fork throws in
 * the parent, while a failed chdir or exec in the child shows as exit code 127.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace fitsfloat {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The words of the command in the environment variable `variable`, or
// `binary` alone.
std::vector<std::string> commandFrom(const char* variable, const char* binary) {
  const char* command = std::getenv(variable);
  if (command == nullptr || *command == '\0') return {binary};
  std::vector<std::string> words;
  std::istringstream in(command);
  // Splits at white space only: quotes mean nothing here, so no word can hold a space.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> programCommand() {
  return commandFrom("FITSFLOAT_PROGRAM", FITSFLOAT_BINARY);
}

// Adds each "NAME=value" of `environment` to this process's environment: in
// a child, before it execs.
void addEnvironment(const std::vector<std::string>& environment) {
  for (const std::string& setting : environment) {
    // The first '=' divides, so a value may hold others: "A=b=c" sets A to "b=c". A variable
    // already inherited is overwritten.
    const size_t equals = setting.find('=');
    ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
  }
}

ProgramResult start(std::vector<std::string> command, const std::string& directory,
                    const std::string& typed, const std::vector<std::string>& arguments,
                    int timeoutSeconds, bool obeyPermissions,
                    const std::vector<std::string>& environment = {}) {
  // Made before the fork: the child only execs.
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `command`, which must not change or go away before the
  // exec.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the program: holding the write end of its own
  // standard input, it would never see end of file there. The copies dup2 makes do not carry the
  // flag.
  check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0,
        "pipe");
  pid_t child = ::fork();
  check(child >= 0, "fork");
  if (child == 0) {
    ::setsid();
    if (obeyPermissions) {
      // Dropped from the bounding set, the two are not given back by exec,
      // not even to root. Without them to begin with, there is nothing to drop.
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    // Comes before execv, so a relative program path is looked up from `directory`.
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    addEnvironment(environment);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The program reads its two lines and no more; a closed pipe is no error.
  ::signal(SIGPIPE, SIG_IGN);
  if (!typed.empty() && ::write(in[1], typed.data(), typed.size()) < 0) {
    // Fine: the program may have ended before reading.
  }
  ::close(in[1]);

  ProgramResult result;
  // One deadline bounds the whole run, however often output arrives.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  // Counts the pipes not yet at end of file.
  int open = 2;
  bool timedOut = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Rounded down, less than a millisecond counts as none left. This also keeps a negative
    // timeout, which means no limit, from poll.
    if (left.count() <= 0) {
      timedOut = true;
      ::kill(child, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read: a closed pipe may report POLLHUP without POLLIN, and the read
      // then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(count));
      } else {
        ::close(fds[i].fd);
        // poll passes over negative descriptors, so the other pipe keeps its index and its sink.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  // After a timeout the code stays -1, even if the program exited just before the kill.
  if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.peakMemoryKb = usage.ru_maxrss;
  // The program never gives 125; wine-run does when wine could not run it.
  // Tests compare exit codes, so say here why there was none.
  if (result.exitCode == 125) {
    std::fprintf(stderr, "the program was not run: %s\n", result.standardError.c_str());
  }
  return result;
}

}  // namespace

// The last word is taken for the program, after any runner such as wine.
bool runsWindowsProgram() { return programCommand().back().ends_with(".exe"); }

ProgramResult runProgram(const std::string& directory, const std::string& typed,
                         const std::vector<std::string>& arguments, int timeoutSeconds) {
  return start(programCommand(), directory, typed, arguments, timeoutSeconds, false);
}

ProgramResult runThisBuildsProgram(const std::string& directory, const std::string& typed) {
  return start({FITSFLOAT_BINARY}, directory, typed, {}, 60, false);
}

std::vector<std::string> batchProgramCommand() {
  return commandFrom("FITSFLOAT_BATCH_PROGRAM", FITSFLOAT_BATCH_BINARY);
}

ProgramResult runBatchProgram(const std::string& directory,
                              const std::vector<std::string>& arguments, int timeoutSeconds) {
  return start(batchProgramCommand(), directory, "", arguments, timeoutSeconds, false);
}

ProgramResult runBatchProgramWithInput(const std::string& directory, const std::string& input,
                                       const std::vector<std::string>& arguments) {
  return start(batchProgramCommand(), directory, input, arguments, 120, false);
}

ProgramResult runProgramWith(const std::vector<std::string>& environment,
                             const std::string& directory, const std::string& typed) {
  return start(programCommand(), directory, typed, {}, 60, false, environment);
}

ProgramResult runBatchProgramWith(const std::vector<std::string>& environment,
                                  const std::string& directory,
                                  const std::vector<std::string>& arguments) {
  return start(batchProgramCommand(), directory, "", arguments, 120, false, environment);
}

// Standard output is discarded and standard error goes to a file, so the program cannot stall on a
// full pipe while nobody reads.
BatchProcess::BatchProcess(const std::string& directory, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  std::vector<std::string> command = batchProgramCommand();
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  char name[] = "/tmp/fitsfloat-batch-stderr-XXXXXX";
  const int error = ::mkstemp(name);
  check(error >= 0, "mkstemp");
  // mkstemp has replaced the X's in `name` by now.
  errorFile_ = name;
  pid_ = ::fork();
  check(pid_ >= 0, "fork");
  // setsid makes the child's pid its process group's number too, which the destructor's kill
  // relies on.
  if (pid_ == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    addEnvironment(environment);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(error);
}

BatchProcess::~BatchProcess() {
  // The negative pid signals the whole group. After wait() the number may belong to another
  // process, so it is left alone.
  if (!waited_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::unlink(errorFile_.c_str());
}

// Has no timeout: it blocks until the program ends by itself or by a signal.
ProgramResult BatchProcess::wait() {
  ProgramResult result;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // Read only after the end, when the program has written all it will.
  if (std::FILE* told = std::fopen(errorFile_.c_str(), "rb")) {
    char buffer[4096];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, told)) > 0;) {
      result.standardError.append(buffer, count);
    }
    std::fclose(told);
  }
  return result;
}

ProgramResult runProgramObeyingPermissions(const std::string& directory, const std::string& typed) {
  // The capabilities are dropped after the fork, so the tests' own process keeps them.
  return start(programCommand(), directory, typed, {}, 60, true);
}

}  // namespace fitsfloat
