// A batch on files that forget what was not synced (testing/crash_files.h):
// the machine goes down at every operation in turn, comes back, and the batch
// is run again with -n. Whatever -n keeps must be what a clean run writes,
// and after it every output and log is.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_plan.h"
#include "batch/batch_run.h"
#include "batch/finished_conversion.h"
#include "platform/file_name.h"
#include "run/file_conversion.h"
#include "testing/crash_files.h"
#include "testing/fits_builder.h"
#include "testing/gzip_data.h"
#include "testing/inline_pool.h"

namespace fitsfloat {
namespace {

// The one CrashFiles of a test, as each conversion's own Files.
using SharedFiles = FilesWrapper;

const std::vector<std::string> kInputs = {"a.fit", "b.fit.gz", "short.fit"};

// The inputs of the batch that crashes; `changed`, for a batch over the
// files of an earlier one: a.fit has another date, and short.fit is whole.
void putInputs(CrashFiles& files, bool changed = false) {
  const std::string whole = sampleImage();
  // Another date: the log as well as the output differ.
  std::string other = whole;
  other.replace(other.find("'2015-"), 6, "'2016-");
  // Its data cut short: the conversion fails, each time.
  const std::string cut = whole.substr(0, 4000);
  files.put("a.fit", changed ? other : whole);
  files.put("b.fit.gz", gzipped(whole));
  files.put("short.fit", changed ? whole : cut);
}

// Plans and runs a batch of kInputs into out/; *skipped counts what the plan
// kept. The exit code, or kExitUsage when the plan failed.
int runBatchOn(CrashFiles& files, bool keepFinished, bool durable, int* skipped = nullptr) {
  std::vector<BatchItem> items;
  if (!planBatch(files, {"out", kInputs, keepFinished}, &items).ok()) return 2;
  if (skipped != nullptr) {
    *skipped = 0;
    for (const BatchItem& item : items) *skipped += item.skipped ? 1 : 0;
  }
  BatchWorkers workers;
  workers.startPool = [](int, size_t taskCount, const WorkerPool::Task& task,
                         std::unique_ptr<WorkerPool>* pool) {
    *pool = std::make_unique<InlinePool>(taskCount, task);
    return Status::OK();
  };
  workers.prepare = [] {};
  workers.makeFiles = [&files]() -> std::unique_ptr<Files> {
    return std::make_unique<SharedFiles>(files);
  };
  BatchSettings settings;
  settings.quiet = true;
  settings.durable = durable;
  return runBatch(files, workers, items, settings, [](std::string_view) {});
}

// A run with -n after the machine went down during a batch, over an empty
// output directory or over the outputs and logs of an earlier batch whose
// inputs have changed since (one converts to other bytes, and one that
// failed converts): what the crash left, after a run that may be what
// `durable` asks.
struct Crash {
  bool durable = false;
  bool overEarlierRun = false;
  uint32_t seed = 0;
  uint64_t before = UINT64_MAX;  // the operation the machine goes down before
};

std::unique_ptr<CrashFiles> filesAfter(const Crash& crash) {
  auto files = std::make_unique<CrashFiles>(crash.seed);
  putInputs(*files);
  if (crash.overEarlierRun) {
    EXPECT_EQ(runBatchOn(*files, false, crash.durable), kExitFailed);
    // Those files are on the disk for good.
    files->restartAfterSyncingAll();
    putInputs(*files, true);
  }
  if (crash.before != UINT64_MAX) files->crashBefore(files->operations() + crash.before);
  (void)runBatchOn(*files, false, crash.durable);
  files->restart();
  return files;
}

// The files of a clean batch: the machine never goes down.
std::map<std::string, std::string> cleanRun(bool changedInputs, bool durable) {
  CrashFiles clean(0);
  putInputs(clean, changedInputs);
  EXPECT_EQ(runBatchOn(clean, false, durable), changedInputs ? kExitDone : kExitFailed);
  return clean.contents();
}

// The output and the log of `input` in `files`, "-" for one that is missing.
std::pair<std::string, std::string> conversionOf(const std::map<std::string, std::string>& files,
                                                 const std::string& input) {
  const std::string output = "out/" + outputNameOf(input);
  auto content = [&](const std::string& name) {
    auto found = files.find(name);
    return found == files.end() ? std::string("-") : found->second;
  };
  return {content(output), content(output + ".log")};
}

// The names in `files` that start with "out/".
std::set<std::string> outputNames(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& [name, content] : files) {
    if (name.starts_with("out/")) names.insert(name);
  }
  return names;
}

TEST(BatchCrash, ResumedWithNoClobberKeepsOnlyWhatACleanRunWritesWhereverTheMachineWentDown) {
  for (bool durable : {true, false}) {
    for (bool overEarlierRun : {false, true}) {
      SCOPED_TRACE(std::string(durable ? "--sync" : "without --sync") +
                   (overEarlierRun ? ", over an earlier run" : ""));
      const std::map<std::string, std::string> want = cleanRun(overEarlierRun, durable);
      ASSERT_EQ(want.count("out/short.fit.log"), 1u);
      // Over an earlier run, -n may keep a conversion of that run, which it
      // cannot tell from one of this run's; but only the two together.
      const std::map<std::string, std::string> earlier =
          overEarlierRun ? cleanRun(false, durable) : want;
      const uint64_t operations =
          filesAfter({durable, overEarlierRun, 0, UINT64_MAX})->operations() -
          (overEarlierRun ? filesAfter({durable, false, 0, UINT64_MAX})->operations() : 0);

      for (uint32_t seed = 1; seed <= 8; ++seed) {
        // Down before each operation in turn, and after the last.
        for (uint64_t before = 1; before <= operations + 1; ++before) {
          SCOPED_TRACE("seed " + std::to_string(seed) + ", down before operation " +
                       std::to_string(before));
          std::unique_ptr<CrashFiles> files = filesAfter({durable, overEarlierRun, seed, before});
          std::map<std::string, std::string> now = files->contents();

          // What -n will keep is what a clean run wrote.
          for (const std::string& input : kInputs) {
            SCOPED_TRACE(input);
            const std::string output = "out/" + outputNameOf(input);
            if (!isFinishedConversion(*files, output, output + ".log")) continue;
            EXPECT_TRUE(conversionOf(now, input) == conversionOf(want, input) ||
                        conversionOf(now, input) == conversionOf(earlier, input));
          }
          int skipped = 0;
          const int exitCode = runBatchOn(*files, true, durable, &skipped);
          // The failed file is converted again, and fails again.
          EXPECT_EQ(exitCode, overEarlierRun ? kExitDone : kExitFailed);
          if (before == operations + 1) {
            // Synced, the converted files outlive the machine's fall; not
            // synced, nothing the batch wrote is sure to (an earlier run's
            // files may still be there, as they were).
            if (durable) {
              EXPECT_EQ(skipped, overEarlierRun ? 3 : 2);
            } else if (!overEarlierRun) {
              EXPECT_EQ(skipped, 0);
            }
          }
          now = files->contents();
          EXPECT_EQ(outputNames(now), outputNames(want));
          for (const std::string& input : kInputs) {
            SCOPED_TRACE(input);
            EXPECT_TRUE(conversionOf(now, input) == conversionOf(want, input) ||
                        conversionOf(now, input) == conversionOf(earlier, input));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace fitsfloat
