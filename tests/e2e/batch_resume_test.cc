// The program for many files killed at any moment, the whole process group
// at once as a machine's end or an OOM killer does, and started again with
// -n: every output and log then is byte for byte what a clean run writes,
// and nothing else is in the output directory. Also: a link planted under an
// output's name is replaced, never written through.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch_files.h"
#include "program_runner.h"
#include "testing/fits_builder.h"
#include "testing/gzip_data.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

// Plain and gzip-compressed images, and one cut short, which fails each
// time. Returns their names.
std::vector<std::string> writeInputs(const TempDir& dir) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 8; ++i) {
    const std::string image = image16(384, 384, i);
    const bool zipped = i % 3 == 1;
    const std::string name = std::to_string(i) + (zipped ? ".fits.gz" : ".fits");
    std::ofstream(dir.file(name), std::ios::binary) << (zipped ? gzipped(image, 1) : image);
    inputs.push_back(name);
  }
  std::ofstream(dir.file("short.fits"), std::ios::binary) << image16(384, 384, 9).substr(0, 100000);
  inputs.push_back("short.fits");
  return inputs;
}

// The batch program started in its own session in `directory`, as the
// runner starts it, but not waited for.
pid_t startBatch(const std::string& directory, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = batchProgramCommand();
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

TEST(BatchResume, KilledAtAnyMomentThenResumedEveryFileIsWhatACleanRunWrites) {
  TempDir dir;
  const std::vector<std::string> inputs = writeInputs(dir);
  std::mt19937 random(20260101);
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    // Each run writes into out/, which the logs name; each is moved away
    // after.
    std::vector<std::string> arguments = {"-j", jobs, "-o", "out"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(runBatchProgram(dir.path(), arguments).exitCode, 1);
    const std::map<std::string, std::string> want = filesIn(dir.file("out"));
    // short.fits fails: its log, and no output.
    ASSERT_EQ(want.size(), 2 * inputs.size() - 1);
    ASSERT_EQ(want.count("short.fits"), 0u);
    ASSERT_EQ(::rename(dir.file("out").c_str(), dir.file(std::string("clean-") + jobs).c_str()), 0);

    for (int trial = 0; trial < 6; ++trial) {
      // Killed once the K-th name has appeared (outputs and logs alike),
      // while whatever comes next is being written.
      int names = std::uniform_int_distribution<int>(0, 2 * inputs.size() - 2)(random);
      const std::string out = "out";
      const std::string kept = std::string("out-") + jobs + "-" + std::to_string(trial);
      pid_t batch = 0;
      int status = 0;
      bool ended = false;
      // (The deadline only keeps a broken program from hanging the test.)
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // A busy machine may let the whole batch end before this process sees
      // the K-th name: then it is run again from nothing and killed at fewer
      // names, and at none at last, which no batch can outrun.
      for (;;) {
        batch = startBatch(dir.path(), arguments);
        ASSERT_GT(batch, 0);
        ended = false;
        while (namesShownIn(dir.file(out)) < names && std::chrono::steady_clock::now() < deadline) {
          if (::waitpid(batch, &status, WNOHANG) == batch) {
            ended = true;
            break;
          }
          std::this_thread::yield();
        }
        ::kill(-batch, SIGKILL);
        if (!ended) {
          ASSERT_EQ(::waitpid(batch, &status, 0), batch);
        }
        if (!ended || names == 0) break;
        std::filesystem::remove_all(dir.file(out));
        names /= 2;
      }
      SCOPED_TRACE(kept + ", killed after " + std::to_string(names) + " names");
      ASSERT_FALSE(ended) << "the batch ended before it was killed";
      // Its workers too have ended, and let go of their files, before the
      // batch starts again.
      while (runningInSession(batch) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      ASSERT_EQ(runningInSession(batch), 0);

      std::vector<std::string> again = arguments;
      again.insert(again.begin(), "-n");
      const ProgramResult resumed = runBatchProgram(dir.path(), again);
      // The file that failed is converted again, and fails again.
      EXPECT_EQ(resumed.exitCode, 1) << resumed.standardError;
      EXPECT_NE(resumed.standardError.find("short.fits: "), std::string::npos);
      const std::map<std::string, std::string> got = filesIn(dir.file(out));
      for (const auto& [name, content] : got) {
        EXPECT_EQ(want.count(name), 1u) << name << " is left";
      }
      for (const auto& [name, content] : want) {
        auto found = got.find(name);
        EXPECT_TRUE(found != got.end() && found->second == content) << name;
      }
      ASSERT_EQ(::rename(dir.file(out).c_str(), dir.file(kept).c_str()), 0);
    }
  }
}

TEST(BatchResume, ALinkUnderAnOutputsOrALogsNameIsReplacedNeverWrittenThrough) {
  TempDir dir;
  std::ofstream(dir.file("a.fits"), std::ios::binary) << image16(16, 16, 1);
  ASSERT_EQ(runBatchProgram(dir.path(), {"-o", "out", "a.fits"}).exitCode, 0);
  ASSERT_EQ(::rename(dir.file("out").c_str(), dir.file("clean").c_str()), 0);
  ::mkdir(dir.file("out").c_str(), 0777);
  std::ofstream(dir.file("precious")) << "not to be overwritten";
  std::ofstream(dir.file("precious.log")) << "nor this";
  ASSERT_EQ(::symlink("../precious", dir.file("out/a.fits").c_str()), 0);
  ASSERT_EQ(::symlink("../precious.log", dir.file("out/a.fits.log").c_str()), 0);

  const ProgramResult result = runBatchProgram(dir.path(), {"-o", "out", "a.fits"});
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(readFile(dir.file("precious")), "not to be overwritten");
  EXPECT_EQ(readFile(dir.file("precious.log")), "nor this");
  for (const char* name : {"a.fits", "a.fits.log"}) {
    SCOPED_TRACE(name);
    struct stat info;
    ASSERT_EQ(::lstat(dir.file(std::string("out/") + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_TRUE(readFile(dir.file(std::string("out/") + name)) ==
                readFile(dir.file(std::string("clean/") + name)));
  }
}

}  // namespace
}  // namespace fitsfloat
