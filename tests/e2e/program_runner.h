// Runs the built program as a user's script would: in a new session, so that
// it has no terminal and reads the typed names from standard input. The
// program is this build's, unless the environment variable FITSFLOAT_PROGRAM
// gives the command that starts another (its words separated by spaces): the
// Windows build's under wine, say, so that both run the same cases.
#ifndef FITSFLOAT_TESTS_E2E_PROGRAM_RUNNER_H_
#define FITSFLOAT_TESTS_E2E_PROGRAM_RUNNER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace fitsfloat {

struct ProgramResult {
  int exitCode = -1;  // -1 when the program did not exit by itself
  std::string standardOutput;
  std::string standardError;
  long peakMemoryKb = 0;  // the program's peak resident memory
};

// Whether the program run is a Windows program (its command ends in ".exe").
bool runsWindowsProgram();

// Starts the program in `directory` with `typed` on standard input and
// `arguments` on its command line; kills it after `timeoutSeconds`.
ProgramResult runProgram(const std::string& directory, const std::string& typed,
                         const std::vector<std::string>& arguments = {}, int timeoutSeconds = 60);

// Like runProgram, with this build's fitsfloat whatever FITSFLOAT_PROGRAM
// says: the one whose outputs another system's must equal.
ProgramResult runThisBuildsProgram(const std::string& directory, const std::string& typed);

// Starts the program for many files, fitsfloat-batch, in `directory` with
// `arguments`, as runProgram starts fitsfloat: this build's, unless the
// environment variable FITSFLOAT_BATCH_PROGRAM gives the command.
ProgramResult runBatchProgram(const std::string& directory,
                              const std::vector<std::string>& arguments, int timeoutSeconds = 120);

// Like runBatchProgram, with `input` on standard input: a list of names.
ProgramResult runBatchProgramWithInput(const std::string& directory, const std::string& input,
                                       const std::vector<std::string>& arguments);

// The command that starts this build's fitsfloat-batch, or the one
// FITSFLOAT_BATCH_PROGRAM gives.
std::vector<std::string> batchProgramCommand();

// Like runProgram and runBatchProgram, with `environment` ("NAME=value"
// each) added to the program's own.
ProgramResult runProgramWith(const std::vector<std::string>& environment,
                             const std::string& directory, const std::string& typed);
ProgramResult runBatchProgramWith(const std::vector<std::string>& environment,
                                  const std::string& directory,
                                  const std::vector<std::string>& arguments);

// The program for many files started as runBatchProgramWith starts it, in a
// session of its own whose leader it is, and waited for later: for runs
// that overlap, or that the test stops or kills meanwhile.
class BatchProcess {
 public:
  BatchProcess(const std::string& directory, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});
  BatchProcess(const BatchProcess&) = delete;
  BatchProcess& operator=(const BatchProcess&) = delete;
  // Kills the whole session if it was not waited for.
  ~BatchProcess();

  pid_t pid() const { return pid_; }
  // Waits for the program's end: its exit code (-1 when a signal ended it)
  // and what it told on standard error.
  ProgramResult wait();

 private:
  pid_t pid_ = -1;
  std::string errorFile_;  // where its standard error goes
  bool waited_ = false;
};

// Like runProgram, but the program is denied what the files' permissions deny
// even when the tests run as root (it starts without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so that a read-only file means the same for everyone.
ProgramResult runProgramObeyingPermissions(const std::string& directory, const std::string& typed);

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTS_E2E_PROGRAM_RUNNER_H_
