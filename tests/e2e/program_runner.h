// Runs the built program as a user's script would: in a new session, so that
// it has no terminal and reads the typed names from standard input.
#ifndef FITSFLOAT_TESTS_E2E_PROGRAM_RUNNER_H_
#define FITSFLOAT_TESTS_E2E_PROGRAM_RUNNER_H_

#include <string>
#include <vector>

namespace fitsfloat {

struct ProgramResult {
  int exitCode = -1;  // -1 when the program did not exit by itself
  std::string standardOutput;
  std::string standardError;
};

// Starts the program in `directory` with `typed` on standard input and
// `arguments` on its command line; kills it after `timeoutSeconds`.
ProgramResult runProgram(const std::string& directory, const std::string& typed,
                         const std::vector<std::string>& arguments = {}, int timeoutSeconds = 60);

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTS_E2E_PROGRAM_RUNNER_H_
