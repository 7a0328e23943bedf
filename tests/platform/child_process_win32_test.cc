// Work in a child process on Windows, where the child is this test program
// started again: what reaches the reader from the caller's file, every way
// the child can fail it, each told apart, and children started from several
// threads at once. The program has a main of its own, which serves the
// children first, as the programs' mains do.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/files_win32.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

// The one work of this program's children: what `argument` names.
Status testWork(ChildInput& input, const std::string& argument, ChildPipe& pipe) {
  if (argument == "copy") {
    std::string content(4 << 20, '\0');
    size_t got = 0;
    Status status = input.reopened->readAt(0, content.data(), content.size(), &got);
    if (!status.ok()) return status;
    pipe.write(content.data(), got);
    return Status::OK();
  }
  if (argument == "fail") return Status::Error("cannot be decompressed: tile 3");
  if (argument == "crash") {
    *static_cast<volatile int*>(nullptr) = 1;
  } else if (argument == "abort") {
    std::abort();
  } else if (argument == "early") {
    pipe.write("abc", 3);
  } else if (argument == "silence") {
    ::Sleep(INFINITE);
  } else if (argument == "memory") {
    void* taken = std::malloc(size_t{256} << 20);
    if (taken == nullptr) return Status::Error("out of memory");
  } else if (argument == "endless") {
    const std::string block(1 << 16, 'y');
    while (pipe.write(block.data(), block.size())) {
    }
  }
  return Status::OK();
}

// wine keeps no memory limit of a job: there the child gets what it asks.
bool underWine() {
  return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

struct Outcome {
  std::string bytes;
  std::string message;  // empty when the read succeeded
  bool broke = false;
};

class ChildProcessWin32Test : public testing::Test {
 protected:
  void SetUp() override {
    dir_.write("input", content_);
    ASSERT_TRUE(files_.open(dir_.file("input"), Files::Mode::kReadExisting, &input_).ok());
  }

  // Starts the work `argument` names, reads `n` bytes, and says what came of it.
  Outcome run(const std::string& argument, size_t n, ChildProcess::Limits limits = {}) {
    std::unique_ptr<ChildProcess> child;
    Status started = ChildProcess::start(testWork, *input_, *input_, argument, limits, &child);
    EXPECT_TRUE(started.ok()) << started.message();
    Outcome outcome;
    if (!started.ok()) return outcome;
    outcome.bytes.resize(n);
    Status status = child->read(outcome.bytes.data(), n, &outcome.broke);
    outcome.message = status.message();
    if (!status.ok()) outcome.bytes.clear();
    return outcome;
  }

  const std::string content_ = std::string(3 << 20, 'x') + "end";  // more than the pipe holds
  TempDir dir_;
  Win32Files files_;
  std::unique_ptr<File> input_;
};

TEST_F(ChildProcessWin32Test, TheReaderGetsTheCallersFileThroughTheChild) {
  Outcome got = run("copy", content_.size());
  EXPECT_EQ(got.message, "");
  EXPECT_TRUE(got.bytes == content_);
}

TEST_F(ChildProcessWin32Test, ChildrenStartedFromSeveralThreadsAtOnceEachGetTheirOwn) {
  std::vector<Outcome> outcomes(4);
  std::vector<std::thread> threads;
  for (Outcome& outcome : outcomes) {
    threads.emplace_back([&] { outcome = run("copy", content_.size()); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.message, "");
    EXPECT_TRUE(outcome.bytes == content_);
  }
}

TEST_F(ChildProcessWin32Test, EveryEndOfTheChildIsToldApart) {
  ChildProcess::Limits tight;
  tight.extraAddressSpace = uint64_t{64} << 20;
  tight.silenceSeconds = 1;
  const struct {
    const char* work;
    std::string message;
    bool broke;
  } kCases[] = {
      {"fail", "cannot be decompressed: tile 3", false},
      {"crash", "access violation", true},
      {"abort", "abort", true},
      {"early", "ended after 3 bytes", true},
      {"silence", "no data for 1 s", true},
      {"memory", "out of memory", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.work);
    if (c.message == "out of memory" && underWine()) continue;
    Outcome got = run(c.work, 8, tight);
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.broke, c.broke);
  }
}

TEST_F(ChildProcessWin32Test, AChildThatStillWritesIsEndedWithItsReader) {
  std::unique_ptr<ChildProcess> child;
  ASSERT_TRUE(ChildProcess::start(testWork, *input_, *input_, "endless", {}, &child).ok());
  char first[4];
  bool broke = false;
  ASSERT_TRUE(child->read(first, sizeof first, &broke).ok());
  child.reset();  // returns only once the child has ended
}

TEST_F(ChildProcessWin32Test, AFileTheSystemDidNotOpenCannotBeGiven) {
  class NoSystemFile : public File {
   public:
    Status readAt(uint64_t, char*, size_t, size_t* got) override {
      *got = 0;
      return Status::OK();
    }
    Status write(std::string_view) override { return Status::OK(); }
    Status writeAt(uint64_t, std::string_view) override { return Status::OK(); }
    Status size(uint64_t* bytes) override {
      *bytes = 0;
      return Status::OK();
    }
    Status close() override { return Status::OK(); }
  } inMemory;
  std::unique_ptr<ChildProcess> child;
  EXPECT_FALSE(ChildProcess::start(testWork, inMemory, inMemory, "copy", {}, &child).ok());
  EXPECT_EQ(child, nullptr);
}

}  // namespace
}  // namespace fitsfloat

int main(int argc, char** argv) {
  if (int exitCode = 0; fitsfloat::ChildProcess::serveWhenAsked(fitsfloat::testWork, &exitCode)) {
    return exitCode;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
