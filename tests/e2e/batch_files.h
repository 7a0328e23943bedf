// What the end-to-end tests of the program for many files look at: the files
// a batch leaves in a directory, the processes of a batch still running, and
// the images it is given.
#ifndef FITSFLOAT_TESTS_E2E_BATCH_FILES_H_
#define FITSFLOAT_TESTS_E2E_BATCH_FILES_H_

#include <sys/types.h>

#include <map>
#include <string>

namespace fitsfloat {

// The content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// The files in a directory by name, with their content; "." and ".." left
// out, hidden names kept.
std::map<std::string, std::string> filesIn(const std::string& directory);

// How many names a directory has that do not start with '.'.
int namesShownIn(const std::string& directory);

// How many processes of the session `session` have not ended: a process
// that has ended (a zombie, until it is reaped) holds no file or lock.
int runningInSession(pid_t session);

// A 16-bit image of `width` x `height` whose samples depend on `seed`.
std::string image16(int width, int height, int seed);

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTS_E2E_BATCH_FILES_H_
