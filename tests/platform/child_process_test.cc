// Work in a child process: what reaches the reader, and every way the child
// can fail it, each told apart and none of them the reader's end.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/memory_files.h"
#include "base/sanitizers.h"

namespace fitsfloat {
namespace {

// Starts `work`, reads `n` bytes, and says what came of it.
struct Outcome {
  std::string bytes;
  std::string message;  // empty when the read succeeded
  bool broke = false;
};

// The file every child is given: "input" of `files`.
std::unique_ptr<File> inputOf(MemoryFiles& files) {
  std::unique_ptr<File> input;
  EXPECT_TRUE(files.open("input", Files::Mode::kReadExisting, &input).ok());
  return input;
}

Outcome run(ChildProcess::Work work, size_t n, ChildProcess::Limits limits = {},
            const std::string& argument = "", const std::string& content = "") {
  MemoryFiles files;
  files.put("input", content);
  std::unique_ptr<File> input = inputOf(files);
  std::unique_ptr<ChildProcess> child;
  EXPECT_TRUE(ChildProcess::start(work, *input, *input, argument, limits, &child).ok());
  Outcome outcome;
  outcome.bytes.resize(n);
  Status status = child->read(outcome.bytes.data(), n, &outcome.broke);
  outcome.message = status.message();
  if (!status.ok()) outcome.bytes.clear();
  return outcome;
}

// Whether this process has any child left, running or not yet reaped.
bool anyChildLeft() { return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD); }

TEST(ChildProcess, TheReaderGetsWhatTheChildMakesOfTheCallersFileAndArgument) {
  const std::string content(3 << 20, 'x');  // more than the pipe holds
  const std::string sent = content + "!";
  Outcome got = run(
      [](ChildInput& input, const std::string& argument, ChildPipe& pipe) {
        std::string read(3 << 20, '\0');
        size_t count = 0;
        Status status = input.asRead->readAt(0, read.data(), read.size(), &count);
        if (!status.ok()) return status;
        pipe.write(read.data(), count);
        pipe.write(argument.data(), argument.size());
        return Status::OK();
      },
      sent.size(), {}, "!", content);
  EXPECT_EQ(got.message, "");
  EXPECT_EQ(got.bytes, sent);
  EXPECT_FALSE(anyChildLeft());
}

TEST(ChildProcess, EveryEndOfTheChildIsToldApart) {
  ChildProcess::Limits tight;
  tight.extraAddressSpace = uint64_t{64} << 20;
  tight.silenceSeconds = 1;
  const struct {
    const char* what;
    ChildProcess::Work work;
    std::string message;
    bool broke;
  } kCases[] = {
      {"the work's own failure",
       [](ChildInput&, const std::string&, ChildPipe&) {
         return Status::Error("cannot be decompressed: tile 3");
       },
       "cannot be decompressed: tile 3", false},
      {"a crash",
       [](ChildInput&, const std::string&, ChildPipe&) {
         ::raise(SIGSEGV);
         return Status::OK();
       },
       "SIGSEGV", true},
      {"an abort",
       [](ChildInput&, const std::string&, ChildPipe&) {
         std::abort();
         return Status::OK();
       },
       "SIGABRT", true},
      {"an end before all was sent",
       [](ChildInput&, const std::string&, ChildPipe& pipe) {
         pipe.write("abc", 3);
         return Status::OK();
       },
       "ended after 3 bytes", true},
      {"silence",
       [](ChildInput&, const std::string&, ChildPipe&) {
         ::pause();
         return Status::OK();
       },
       "no data for 1 s", true},
      {"more memory than the limit",
       [](ChildInput&, const std::string&, ChildPipe&) {
         // Kept where the compiler must store it: clang drops an allocation
         // that is only compared with null.
         static void* volatile taken = nullptr;
         taken = std::malloc(size_t{256} << 20);
         return taken == nullptr ? Status::Error("out of memory") : Status::OK();
       },
       "out of memory", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Outcome got = run(c.work, 8, tight);
#ifdef FITSFLOAT_ADDRESS_SANITIZER
    // Under the sanitizers the limit is kept by counting allocations, and
    // the child ends where it would have got none.
    if (c.message == "out of memory") {
      EXPECT_EQ(got.message, "it needed more memory than its limit");
      EXPECT_TRUE(got.broke);
      continue;
    }
#endif
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.broke, c.broke);
    EXPECT_FALSE(anyChildLeft());
  }
}

TEST(ChildProcess, AChildThatStillWritesIsEndedWithItsReader) {
  MemoryFiles files;
  files.put("input", "");
  std::unique_ptr<File> input = inputOf(files);
  std::unique_ptr<ChildProcess> child;
  ASSERT_TRUE(ChildProcess::start(
                  [](ChildInput&, const std::string&, ChildPipe& pipe) {
                    const std::string block(1 << 16, 'y');
                    while (pipe.write(block.data(), block.size())) {
                    }
                    return Status::OK();
                  },
                  *input, *input, "", {}, &child)
                  .ok());
  char first[4];
  bool broke = false;
  ASSERT_TRUE(child->read(first, sizeof first, &broke).ok());
  child.reset();
  EXPECT_FALSE(anyChildLeft());
}

}  // namespace
}  // namespace fitsfloat
