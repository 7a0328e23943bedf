// The program for many files where the tasks of a cluster run it, on files
// that other programs and other machines use too: two batches over one list
// at once, inputs and logs that another program holds locked, a node lost
// with its locks, a file system without locks, a disk that fills, and what
// each converted file costs in calls to the file system, each a round trip to
// the server of a network file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch_files.h"
#include "program_runner.h"
#include "testing/sanitizers.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

namespace fs = std::filesystem;

// `count` images of `size` x `size`, 00.fits, 01.fits, ..., and with
// `failing` one whose data are cut short, which fails each time. Returns
// their names.
std::vector<std::string> writeInputs(const TempDir& dir, int count, int size, bool failing) {
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02d.fits", i);
    std::ofstream(dir.file(name), std::ios::binary) << image16(size, size, i);
    inputs.push_back(name);
  }
  if (failing) {
    std::ofstream(dir.file("short.fits"), std::ios::binary)
        << image16(size, size, 99).substr(0, 5000);
    inputs.push_back("short.fits");
  }
  return inputs;
}

std::vector<std::string> joined(std::vector<std::string> front,
                                const std::vector<std::string>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// What a batch alone writes into out/ from `arguments` (which name out/),
// then moved to `kept`: its files by name.
std::map<std::string, std::string> cleanRun(const TempDir& dir,
                                            const std::vector<std::string>& arguments,
                                            const std::string& kept, int* exitCode = nullptr) {
  const ProgramResult clean = runBatchProgram(dir.path(), arguments);
  if (exitCode != nullptr) *exitCode = clean.exitCode;
  std::map<std::string, std::string> files = filesIn(dir.file("out"));
  fs::rename(dir.file("out"), dir.file(kept));
  return files;
}

// The last line of what a program told, without its line end (LF, or CR LF
// on Windows).
std::string lastLine(std::string told) {
  while (!told.empty() && (told.back() == '\n' || told.back() == '\r')) told.pop_back();
  const size_t start = told.rfind('\n');
  return told.substr(start == std::string::npos ? 0 : start + 1);
}

// The counts of a batch's summary, its last line; -1 each when there is none.
struct Summary {
  int converted = -1, failed = -1, skipped = 0;
};

Summary summaryOf(const std::string& told) {
  Summary summary;
  const std::string line = lastLine(told);
  if (std::sscanf(line.c_str(), "%d converted, %d failed, %d skipped", &summary.converted,
                  &summary.failed, &summary.skipped) < 2) {
    return Summary();
  }
  return summary;
}

// The names that differ between two directories' files, for a failure's message.
std::string differences(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& want) {
  std::string told;
  for (const auto& [name, content] : got) {
    auto found = want.find(name);
    if (found == want.end())
      told += " " + name + " (left)";
    else if (found->second != content)
      told += " " + name + " (differs)";
  }
  for (const auto& [name, content] : want) {
    if (got.count(name) == 0) told += " " + name + " (missing)";
  }
  return told;
}

// The files of `files` whose names are shown: not starting with '.'.
std::map<std::string, std::string> shown(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> kept;
  for (const auto& [name, content] : files) {
    if (!name.starts_with('.')) kept[name] = content;
  }
  return kept;
}

uint64_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Waits, bounded, until `ready` holds; false when it never did.
template <typename Ready>
bool waitUntil(Ready ready, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(BatchOnSharedFiles, TwoBatchesAtOnceOverOneListWriteWhatOneBatchWrites) {
  TempDir dir;
  const std::vector<std::string> inputs = writeInputs(dir, 60, 128, true);
  const std::vector<std::string> arguments = joined({"-j", "2", "-o", "out"}, inputs);
  int cleanExit = 0;
  const std::map<std::string, std::string> want = cleanRun(dir, arguments, "clean", &cleanExit);
  ASSERT_EQ(cleanExit, 1);
  ASSERT_EQ(want.size(), 2 * inputs.size() - 1);
  // Whatever order their steps come in, no file fails for the other batch's
  // sake, each tells what it did, and together they write what one writes:
  // both convert a file both reach, and -n skips what was finished before
  // both started.
  const struct {
    const char* what;
    bool firstKeeps, secondKeeps;  // with -n
    bool overEarlierRun;           // half the files finished before
  } kCases[] = {
      {"neither with -n, into an empty directory", false, false, false},
      {"both with -n, over half a finished run", true, true, true},
      {"one with -n, over half a finished run", true, false, true},
  };
  for (const auto& c : kCases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      fs::remove_all(dir.file("out"));
      fs::create_directory(dir.file("out"));
      std::map<std::string, uint64_t> earlier;  // name -> its inode
      if (c.overEarlierRun) {
        for (size_t i = 0; i + 1 < inputs.size(); i += 2) {
          for (const std::string& name : {inputs[i], inputs[i] + ".log"}) {
            fs::copy_file(dir.file("clean/" + name), dir.file("out/" + name));
            earlier[name] = inodeOf(dir.file("out/" + name));
          }
        }
      }
      const size_t finishedBefore = earlier.size() / 2;
      BatchProcess first(dir.path(), c.firstKeeps ? joined({"-n"}, arguments) : arguments);
      BatchProcess second(dir.path(), c.secondKeeps ? joined({"-n"}, arguments) : arguments);
      const ProgramResult results[] = {first.wait(), second.wait()};
      for (int batch = 0; batch < 2; ++batch) {
        SCOPED_TRACE(batch == 0 ? "first" : "second");
        const bool keeps = batch == 0 ? c.firstKeeps : c.secondKeeps;
        EXPECT_EQ(results[batch].exitCode, 1) << results[batch].standardError;
        const Summary summary = summaryOf(results[batch].standardError);
        EXPECT_EQ(summary.failed, 1) << results[batch].standardError;
        EXPECT_EQ(summary.converted + summary.failed + summary.skipped,
                  static_cast<int>(inputs.size()));
        if (keeps) {
          EXPECT_GE(summary.skipped, static_cast<int>(finishedBefore));
        } else {
          EXPECT_EQ(summary.skipped, 0);
        }
      }
      if (c.firstKeeps && c.secondKeeps) {
        for (const auto& [name, inode] : earlier) {
          EXPECT_EQ(inodeOf(dir.file("out/" + name)), inode) << name << " was written again";
        }
      }
      const std::map<std::string, std::string> got = filesIn(dir.file("out"));
      EXPECT_TRUE(got == want) << differences(got, want);
    }
  }
}

TEST(BatchOnSharedFiles, InputsAndLogsThatAnotherProgramHoldsLockedAreReadAndKept) {
  TempDir dir;
  const std::vector<std::string> inputs = writeInputs(dir, 6, 64, false);
  const std::vector<std::string> arguments = joined({"-o", "out"}, inputs);
  const std::map<std::string, std::string> want = cleanRun(dir, arguments, "clean");
  fs::create_directory(dir.file("out"));
  for (size_t i = 0; i < inputs.size(); i += 2) {
    for (const std::string& name : {inputs[i], inputs[i] + ".log"}) {
      fs::copy_file(dir.file("clean/" + name), dir.file("out/" + name));
    }
  }
  // Another program's locks, as another task's reading or checking them, or
  // a lost node's that its file system keeps.
  std::vector<int> held;
  for (const std::string& name : joined(inputs, {"out/00.fits.log", "out/02.fits.log"})) {
    const int fd = ::open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    held.push_back(fd);
  }
  const ProgramResult resumed = runBatchProgram(dir.path(), joined({"-n"}, arguments));
  EXPECT_EQ(resumed.exitCode, 0) << resumed.standardError;
  EXPECT_EQ(lastLine(resumed.standardError), "3 converted, 0 failed, 3 skipped");
  const std::map<std::string, std::string> got = filesIn(dir.file("out"));
  EXPECT_TRUE(got == want) << differences(got, want);

  // fitsfloat holds its files for exclusive use, as a single run does.
  if (!runsWindowsProgram()) {
    const ProgramResult single = runProgram(dir.path(), "00.fits\nsingle.fits\n");
    EXPECT_EQ(single.exitCode, 1);
    EXPECT_NE(single.standardError.find("the file is in use by another program"), std::string::npos)
        << single.standardError;
  }
  for (int fd : held) ::close(fd);
}

// The libraries loaded into a program for the file systems that the tests
// cannot mount, or "" in a build that has none (the sanitizers' builds).
struct Preloads {
  std::string noLocks, noUnnamedFiles, freezeWrites;
};

Preloads preloads() {
#if defined(FITSFLOAT_NO_LOCKS_LIBRARY) && !defined(FITSFLOAT_ADDRESS_SANITIZER)
  return {FITSFLOAT_NO_LOCKS_LIBRARY, FITSFLOAT_NO_UNNAMED_FILES_LIBRARY,
          FITSFLOAT_FREEZE_WRITES_LIBRARY};
#else
  return {};
#endif
}

// A batch held still for good in the middle of its first outputs, its
// temporary files named (as on a network file system) and written: then,
// with the whole of it stopped, as a machine lost with the locks its file
// system keeps for it. `more` is loaded too.
class LostBatch {
 public:
  LostBatch(const TempDir& dir, const std::vector<std::string>& arguments, const std::string& more)
      : frozen_(madeDirectory(dir.file("frozen"))),
        batch_(dir.path(), arguments,
               {"LD_PRELOAD=" + preloads().noUnnamedFiles + ":" + preloads().freezeWrites + more,
                "FREEZE_DIR=" + frozen_, "FREEZE_TASK=0", "SLURM_ARRAY_TASK_ID=0"}) {}
  // Waits until a worker is held, then stops the whole batch; false when
  // no worker came to the hold.
  bool lose() {
    if (!waitUntil([&] { return !fs::is_empty(frozen_); })) return false;
    return ::kill(-batch_.pid(), SIGSTOP) == 0;
  }
  // Kills it, its locks then gone, as its file system lets go of them at last.
  void end() {
    ::kill(-batch_.pid(), SIGKILL);
    (void)batch_.wait();
    EXPECT_TRUE(waitUntil([&] { return runningInSession(batch_.pid()) == 0; }));
  }

 private:
  static std::string madeDirectory(const std::string& path) {
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }

  std::string frozen_;  // where a worker tells that it is held, before the batch starts
  BatchProcess batch_;
};

TEST(BatchOnSharedFiles, ANodeLostWithItsLocksNeitherStopsAResumeNorKeepsItsLeftoversForEver) {
  if (runsWindowsProgram()) GTEST_SKIP() << "a POSIX batch held still and its locks";
  if (preloads().freezeWrites.empty()) GTEST_SKIP() << "no library can be preloaded here";
  TempDir dir;
  const std::vector<std::string> inputs = writeInputs(dir, 12, 256, false);
  const std::vector<std::string> arguments = joined({"-j", "2", "-o", "out"}, inputs);
  const std::map<std::string, std::string> want = cleanRun(dir, arguments, "clean");

  LostBatch lost(dir, arguments, "");
  ASSERT_TRUE(lost.lose());
  // Another node goes on with -n: every file is converted, or kept where the
  // lost node finished it; what the lost node left stays, hidden.
  const ProgramResult resumed = runBatchProgram(dir.path(), joined({"-n"}, arguments));
  EXPECT_EQ(resumed.exitCode, 0) << resumed.standardError;
  std::map<std::string, std::string> got = filesIn(dir.file("out"));
  EXPECT_TRUE(shown(got) == want) << differences(shown(got), want);
  EXPECT_GE(got.size() - shown(got).size(), 2u) << "the lost node's mark and held temporary";

  // Once its locks are gone, a later batch removes its leftovers.
  lost.end();
  const ProgramResult later = runBatchProgram(dir.path(), joined({"-n"}, arguments));
  EXPECT_EQ(later.exitCode, 0) << later.standardError;
  EXPECT_EQ(lastLine(later.standardError), "0 converted, 0 failed, 12 skipped");
  got = filesIn(dir.file("out"));
  EXPECT_TRUE(got == want) << differences(got, want);
}

TEST(BatchOnSharedFiles, WithoutLocksBothProgramsConvertAsWithThem) {
  if (runsWindowsProgram()) GTEST_SKIP() << "a Linux file system without locks";
  if (preloads().noLocks.empty()) GTEST_SKIP() << "no library can be preloaded here";
  TempDir dir;
  const std::vector<std::string> inputs = writeInputs(dir, 6, 64, true);
  const std::vector<std::string> arguments = joined({"-j", "2", "-o", "out"}, inputs);
  const ProgramResult cleanResult = runBatchProgram(dir.path(), arguments);
  const std::map<std::string, std::string> want = filesIn(dir.file("out"));
  fs::rename(dir.file("out"), dir.file("clean"));
  ASSERT_EQ(runProgram(dir.path(), "00.fits\nsingle.fits\n").exitCode, 0);
  const std::string single = readFile(dir.file("single.fits"));
  const std::string singleLog = readFile(dir.file("FITS-LOG.txt"));

  for (const char* error : {"ENOSYS", "ENOLCK", "EOPNOTSUPP"}) {
    SCOPED_TRACE(error);
    const std::vector<std::string> noLocks = {"LD_PRELOAD=" + preloads().noLocks,
                                              std::string("NO_LOCKS_ERRNO=") + error};
    const ProgramResult batch = runBatchProgramWith(noLocks, dir.path(), arguments);
    EXPECT_EQ(batch.exitCode, cleanResult.exitCode);
    EXPECT_EQ(batch.standardError, cleanResult.standardError);
    const std::map<std::string, std::string> got = filesIn(dir.file("out"));
    EXPECT_TRUE(got == want) << differences(got, want);
    fs::remove_all(dir.file("out"));

    // The run's own checks still refuse an output that is an input.
    const ProgramResult refused = runBatchProgramWith(noLocks, dir.path(), {"-o", ".", "00.fits"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.standardError.find("is the input '00.fits'"), std::string::npos);
    fs::remove(dir.file("single.fits"));
    const ProgramResult converted = runProgramWith(noLocks, dir.path(), "00.fits\nsingle.fits\n");
    EXPECT_EQ(converted.exitCode, 0) << converted.standardError;
    EXPECT_TRUE(readFile(dir.file("single.fits")) == single);
    EXPECT_EQ(readFile(dir.file("FITS-LOG.txt")), singleLog);
    const ProgramResult itself = runProgramWith(noLocks, dir.path(), "00.fits\n./00.fits\n");
    EXPECT_EQ(itself.exitCode, 1);
    EXPECT_EQ(itself.standardError,
              "ERROR: cannot open output file './00.fits': the file is already open in this run\n");
    EXPECT_TRUE(readFile(dir.file("00.fits")) == readFile(dir.file("clean/../00.fits")));
  }

  // A writer without locks cannot be told ended: what it left stays until a
  // batch that can tell removes it.
  const std::vector<std::string> whole =
      joined({"-j", "2", "-o", "out"}, std::vector<std::string>(inputs.begin(), inputs.end() - 1));
  const std::map<std::string, std::string> wantWhole = cleanRun(dir, whole, "clean-whole");
  LostBatch lost(dir, whole, ":" + preloads().noLocks);
  ASSERT_TRUE(lost.lose());
  lost.end();
  const ProgramResult resumed =
      runBatchProgramWith({"LD_PRELOAD=" + preloads().noLocks}, dir.path(), joined({"-n"}, whole));
  EXPECT_EQ(resumed.exitCode, 0) << resumed.standardError;
  std::map<std::string, std::string> got = filesIn(dir.file("out"));
  EXPECT_TRUE(shown(got) == wantWhole) << differences(shown(got), wantWhole);
  EXPECT_GE(got.size() - shown(got).size(), 2u) << "the writer's mark and held temporary";
  const ProgramResult withLocks = runBatchProgram(dir.path(), joined({"-n"}, whole));
  EXPECT_EQ(withLocks.exitCode, 0) << withLocks.standardError;
  got = filesIn(dir.file("out"));
  EXPECT_TRUE(got == wantWhole) << differences(got, wantWhole);
}

// A tmpfs of `size` at `path`, seen by this process and the programs it
// starts; false where none can be mounted (not root).
bool mountFileSystem(const std::string& path, const char* size, bool again = false) {
  static const bool unshared = ::unshare(CLONE_NEWNS) == 0 &&
                               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  const std::string options = std::string("size=") + size;
  return unshared &&
         ::mount("none", path.c_str(), "tmpfs", again ? MS_REMOUNT : 0, options.c_str()) == 0;
}

TEST(BatchOnSharedFiles, AFullDiskLeavesEveryNameWholeOrAsItWasAndNoEmptyLog) {
  if (runsWindowsProgram()) GTEST_SKIP() << "a mount that wine's server does not see";
  TempDir dir;
  fs::create_directory(dir.file("small"));
  if (!mountFileSystem(dir.file("small"), "16m")) {
    GTEST_SKIP() << "cannot mount a file system here (not root?)";
  }
  const std::vector<std::string> inputs = writeInputs(dir, 8, 256, false);
  const std::vector<std::string> arguments = joined({"-j", "2", "-o", "small/out"}, inputs);
  ASSERT_EQ(runBatchProgram(dir.path(), arguments).exitCode, 0);
  const std::map<std::string, std::string> want = filesIn(dir.file("small/out"));
  fs::remove_all(dir.file("small/out"));
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "--sync" : "without --sync");
    ASSERT_TRUE(mountFileSystem(dir.file("small"), "1m", true));
    fs::create_directory(dir.file("small/out"));
    // A finished conversion of an earlier run, which stays or is replaced
    // whole.
    for (const std::string& name : {inputs[7], inputs[7] + ".log"}) {
      std::ofstream(dir.file("small/out/" + name), std::ios::binary) << want.at(name);
    }
    std::vector<std::string> full = arguments;
    if (durable) full.insert(full.begin(), "--sync");
    const ProgramResult filled = runBatchProgram(dir.path(), full);
    EXPECT_EQ(filled.exitCode, 1) << filled.standardError;
    const Summary summary = summaryOf(filled.standardError);
    EXPECT_GE(summary.failed, 1);
    EXPECT_EQ(summary.converted + summary.failed, static_cast<int>(inputs.size()));
    // Each failure with the system's words.
    EXPECT_NE(filled.standardError.find("No space left on device"), std::string::npos);
    const std::map<std::string, std::string> got = filesIn(dir.file("small/out"));
    for (const auto& [name, content] : got) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(name.starts_with('.')) << "left behind";
      EXPECT_FALSE(content.empty());
      ASSERT_EQ(want.count(name), 1u);
      // A log is the clean run's, or tells of its failure; an output is
      // whole, and beside its log.
      const bool failureLog =
          name.ends_with(".log") && content.find("\r\nERROR: ") != std::string::npos;
      EXPECT_TRUE(content == want.at(name) || failureLog);
      if (!name.ends_with(".log")) {
        auto log = got.find(name + ".log");
        EXPECT_TRUE(log != got.end() && log->second == want.at(name + ".log"));
      }
    }
    EXPECT_TRUE(got.at(inputs[7]) == want.at(inputs[7]));
    EXPECT_EQ(got.at(inputs[7] + ".log"), want.at(inputs[7] + ".log"));

    // With room again, -n completes what is missing.
    ASSERT_TRUE(mountFileSystem(dir.file("small"), "16m", true));
    const ProgramResult resumed = runBatchProgram(dir.path(), joined({"-n"}, full));
    EXPECT_EQ(resumed.exitCode, 0) << resumed.standardError;
    const std::map<std::string, std::string> done = filesIn(dir.file("small/out"));
    EXPECT_TRUE(done == want) << differences(done, want);
    fs::remove_all(dir.file("small/out"));
  }
  ::umount2(dir.file("small").c_str(), MNT_DETACH);
}

// The calls to the file system in a trace of strace -f -o: opens, stats,
// links, renames, removals, locks, closes, space set aside, the file
// system's size, directories made and listed.
constexpr const char* kTracedCalls =
    "open,openat,openat2,creat,stat,lstat,fstat,newfstatat,statx,link,linkat,rename,renameat,"
    "renameat2,unlink,unlinkat,flock,fcntl,close,fallocate,fstatfs,statfs,mkdir,mkdirat,"
    "getdents64";

// How many of those calls the trace `path` holds; fcntl counts only as a
// lock. *byCall gets them by name.
int callsIn(const std::string& path, std::map<std::string, int>* byCall) {
  std::ifstream trace(path);
  int calls = 0;
  for (std::string line; std::getline(trace, line);) {
    // "PID name(arguments) = result"; a call cut by another process's goes
    // on in a line "PID <... name resumed>", which is not counted again.
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const size_t start = line.find_first_not_of(' ', space);
    const size_t open = line.find('(', start);
    if (start == std::string::npos || open == std::string::npos || line[start] == '<') continue;
    const std::string name = line.substr(start, open - start);
    if (name == "fcntl" && line.find("F_SETLK") == std::string::npos &&
        line.find("F_GETLK") == std::string::npos && line.find("F_OFD_") == std::string::npos) {
      continue;
    }
    ++(*byCall)[name];
    ++calls;
  }
  return calls;
}

TEST(BatchOnSharedFiles, EachConvertedFileCostsAtMostEightCallsToTheFileSystem) {
  if (runsWindowsProgram()) GTEST_SKIP() << "strace sees wine, not the program";
  ASSERT_EQ(std::system("strace -V > /dev/null 2>&1"), 0) << "strace is missing (make deps)";
  TempDir dir;
  const std::vector<std::string> inputs = writeInputs(dir, 200, 16, false);
  // The way of each file system: unnamed temporary files where it has them
  // (Linux's own), named ones elsewhere (network and FUSE file systems).
  std::vector<std::pair<std::string, std::string>> ways = {{"unnamed temporary files", ""}};
  if (!preloads().noUnnamedFiles.empty()) {
    ways.emplace_back("named temporary files", "LD_PRELOAD=" + preloads().noUnnamedFiles + " ");
  }
  for (const auto& [way, preload] : ways) {
    SCOPED_TRACE(way);
    std::map<std::string, int> calls[2];
    int total[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
      const size_t files = run == 0 ? 100 : 200;
      {
        std::ofstream list(dir.file("list"));
        for (size_t i = 0; i < files; ++i) list << inputs[i] << '\n';
      }
      fs::remove_all(dir.file("out"));
      // (LeakSanitizer cannot run under strace.)
      const std::string command = "cd '" + dir.path() + "' && ASAN_OPTIONS=detect_leaks=0 " +
                                  preload + "strace -f -qq -o trace -e trace=" + kTracedCalls +
                                  " " + batchProgramCommand().front() +
                                  " -j 1 -o out --files-from=list > /dev/null 2> told";
      ASSERT_EQ(std::system(command.c_str()), 0) << readFile(dir.file("told"));
      ASSERT_EQ(readFile(dir.file("told")), std::to_string(files) + " converted, 0 failed\n");
      total[run] = callsIn(dir.file("trace"), &calls[run]);
    }
    // Per file, apart from what the run costs once (its start, the
    // directory made, listed and claimed).
    std::string breakdown;
    for (const auto& [name, count] : calls[1]) {
      breakdown += " " + name + " " + std::to_string(count - calls[0][name]);
    }
    EXPECT_LE(total[1] - total[0], 8 * 100) << "calls for 100 more files:" << breakdown;
#ifndef FITSFLOAT_ADDRESS_SANITIZER
    // (The sanitizer's runtime makes calls of its own at each start.)
    EXPECT_LE(total[0] - 8 * 100, 40) << "calls of the run itself";
#endif
  }
}

}  // namespace
}  // namespace fitsfloat
