// The run of many conversions over a pool that runs its tasks in the calling
// thread, on files in memory: what it tells, what it keeps and removes, and
// the exit code, however the run ends.
#include "batch/batch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_name.h"
#include "run/file_conversion.h"
#include "testing/fits_builder.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

// The one MemoryFiles of a test, as each conversion's own Files.
using SharedFiles = FilesWrapper;

// Where the fake pool's run is cut short, as by the user or by a worker's end.
struct Cut {
  size_t afterReports = SIZE_MAX;  // the reports handed on before the cut
  bool interrupt = true;           // the user interrupts; else the worker ends
  int interruptExitCode = 130;
};

// A pool whose one worker is the calling thread. It tells kQuiet first, as a
// real pool may, then hands on the reports one by one, running the next task
// whenever those of the tasks run are all taken. The reports not yet handed on
// at the cut, or at stop(), are lost: they model a worker killed right after
// the last report it got through.
class FakePool : public WorkerPool {
 public:
  FakePool(size_t taskCount, const Task& task, const Cut& cut, int* stops)
      : taskCount_(taskCount), task_(task), cut_(cut), stops_(stops), reporter_(pending_) {}

  Event wait(int /*milliseconds*/, Report* report) override {
    if (!quietTold_) {
      quietTold_ = true;
      return Event::kQuiet;
    }
    if (handedOn_ == cut_.afterReports && !cutDone_) {
      cutDone_ = true;
      if (cut_.interrupt) return Event::kInterrupted;
      endWorker();
    }
    while (pending_.empty() && !ended_ && nextTask_ < taskCount_) task_(nextTask_++, reporter_);
    if (pending_.empty()) return Event::kAllEnded;
    *report = pending_.front();
    pending_.pop_front();
    ++handedOn_;
    return Event::kReport;
  }

  void stop() override {
    ++*stops_;
    endWorker();
  }

  int interruptExitCode() const override { return cut_.interruptExitCode; }

 private:
  class QueueReporter : public Reporter {
   public:
    explicit QueueReporter(std::deque<Report>& queue) : queue_(queue) {}
    void send(const Report& report) override { queue_.push_back(report); }

   private:
    std::deque<Report>& queue_;
  };

  void endWorker() {
    ended_ = true;
    pending_.clear();
  }

  size_t taskCount_;
  Task task_;
  Cut cut_;
  int* stops_;
  std::deque<Report> pending_;
  QueueReporter reporter_;
  size_t nextTask_ = 0;
  size_t handedOn_ = 0;
  bool quietTold_ = false;
  bool cutDone_ = false;
  bool ended_ = false;
};

// A batch over memory files with the fake pool; it records what the run
// asked of its workers and what it told.
class FakeBatch {
 public:
  FakeBatch() {
    // The plan has made the output directory before the run starts.
    EXPECT_TRUE(files.makeDirectory("out").ok());
    files.put("a.fit", sampleImage());
    files.put("d.fit", sampleImage());
    files.put("e.fit", sampleImage());
    files.put("f.fit", sampleImage());
    files.put("out/c.fit", "kept");
    files.put("out/f.fit", "from an earlier run");
    files.refuseOpen("out/d.fit.log", "Permission denied");
    workers_.startPool = [this](int workers, size_t taskCount, const WorkerPool::Task& task,
                                std::unique_ptr<WorkerPool>* pool) {
      workersAsked = workers;
      if (!startFailure.empty()) return Status::Error(startFailure);
      *pool = std::make_unique<FakePool>(taskCount, task, cut, &stops);
      return Status::OK();
    };
    workers_.prepare = [this] { ++prepared; };
    workers_.makeFiles = [this]() -> std::unique_ptr<Files> {
      if (++filesMade == outOfMemoryAt) throw std::bad_alloc();
      if (whileConverting) whileConverting(filesMade);
      return std::make_unique<SharedFiles>(files);
    };
  }

  // Plans `input` into out/, skipped as when its output exists and is kept;
  // with `logWasThere` as when the plan saw a log of its name.
  void add(const std::string& input, bool skipped = false, bool logWasThere = false) {
    items_.push_back({input, "out/" + input, "out/" + input + ".log", 2880, skipped, logWasThere});
  }

  int run(const BatchSettings& settings) {
    return runBatch(files, workers_, items_, settings,
                    [this](std::string_view text) { told.emplace_back(text); });
  }

  // What a single conversion of `input` writes.
  std::string singleRunOutput(const std::string& input) {
    (void)convertFile(files, {input, "single.fit", "single.log"},
                      [](LineKind, const std::string&) {});
    return files.content("single.fit");
  }

  MemoryFiles files;
  Cut cut;
  std::string startFailure;  // the pool does not start, for this reason
  int outOfMemoryAt = 0;     // the conversion whose files cannot be made, from 1
  std::function<void(int conversion)> whileConverting;  // from 1, as its files are made
  int workersAsked = 0;
  int stops = 0;
  int prepared = 0;
  int filesMade = 0;
  std::vector<std::string> told;

 private:
  BatchWorkers workers_;
  std::vector<BatchItem> items_;
};

TEST(BatchRun, TellsEachFailureAndWarningByItsFileAndSumsUp) {
  const std::vector<std::string> kMixedTold = {
      "b.fit: cannot open input file 'b.fit': No such file or directory\n",
      "d.fit: cannot write the log 'out/d.fit.log': Permission denied\n",
      "e.fit: out of memory\n",
      "1 converted, 3 failed, 1 skipped\n",
  };
  const struct {
    const char* what;
    std::vector<std::string> inputs;
    bool quiet;
    int wantExit;
    std::vector<std::string> wantTold;
  } kCases[] = {
      // a.fit converts, b.fit is missing, c.fit is skipped, d.fit's log
      // cannot be written, e.fit is the fourth conversion, whose files
      // cannot be made
      {"every kind of end",
       {"a.fit", "b.fit", "c.fit", "d.fit", "e.fit"},
       false,
       kExitFailed,
       kMixedTold},
      // quiet: the failures still count in the exit code
      {"quiet", {"a.fit", "b.fit", "c.fit", "d.fit", "e.fit"}, true, kExitFailed, {}},
      {"all converted", {"a.fit"}, false, kExitDone, {"1 converted, 0 failed\n"}},
      // nothing to convert: no pool is started
      {"all skipped", {"c.fit"}, false, kExitDone, {"0 converted, 0 failed, 1 skipped\n"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeBatch batch;
    batch.outOfMemoryAt = 4;
    const std::string want = batch.singleRunOutput("a.fit");
    for (const std::string& input : c.inputs) batch.add(input, input == "c.fit");
    BatchSettings settings;
    settings.workers = 8;
    settings.quiet = c.quiet;

    EXPECT_EQ(batch.run(settings), c.wantExit);
    EXPECT_EQ(batch.told, c.wantTold);
    const auto toConvert =
        static_cast<int>(std::count_if(c.inputs.begin(), c.inputs.end(),
                                       [](const std::string& input) { return input != "c.fit"; }));
    // No more workers than conversions, each readied before its conversion.
    EXPECT_EQ(batch.workersAsked, toConvert);
    EXPECT_EQ(batch.prepared, toConvert);
    EXPECT_EQ(batch.files.content("out/c.fit"), "kept");
    if (c.inputs.front() == "a.fit") {
      EXPECT_EQ(batch.files.content("out/a.fit"), want);
    }
    if (c.inputs.size() > 1) {
      // Its output is whole, but without a log it does not get its name.
      EXPECT_FALSE(batch.files.exists("out/d.fit"));
      EXPECT_FALSE(batch.files.exists("out/b.fit"));
      EXPECT_FALSE(batch.files.exists("out/e.fit"));
      // The failure's log, for the missing input.
      EXPECT_TRUE(batch.files.exists("out/b.fit.log"));
    }
    // Nothing left under a temporary name.
    for (const std::string& name : batch.files.names()) EXPECT_FALSE(isTemporaryName(name)) << name;
  }
}

TEST(BatchRun, AnInterruptedOrEndedRunRemovesOnlyWhatItLeftUnfinished) {
  const std::string kEarlierLeftover = temporaryNameFor("out/x.fit", "7", 3);
  const std::string kKilledWorkersFile = temporaryNameFor("out/e.fit", "8", 0);
  const struct {
    const char* what;
    Cut cut;
    int wantExit;
    int wantStops;
    std::vector<std::string> wantTold;
  } kCases[] = {
      // Ctrl+C while e.fit converts: the run stops the pool
      {"interrupted",
       {3, true, 130},
       130,
       1,
       {"1 converted, 0 failed, 2 not converted (interrupted)\n"}},
      // SIGTERM: the pool's own exit code
      {"terminated",
       {3, true, 143},
       143,
       1,
       {"1 converted, 0 failed, 2 not converted (interrupted)\n"}},
      // the worker ends while e.fit converts, with no interrupt
      {"worker ended",
       {3, false, 130},
       kExitFailed,
       0,
       {"e.fit: the conversion ended without a word; nothing was kept\n",
        "f.fit: the conversion ended without a word; nothing was kept\n",
        "1 converted, 2 failed\n"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeBatch batch;
    const std::string want = batch.singleRunOutput("a.fit");
    for (const char* input : {"a.fit", "e.fit", "f.fit"}) batch.add(input);
    // The reports handed on before the cut: a.fit's start and end, e.fit's
    // start.
    batch.cut = c.cut;
    batch.files.put(kEarlierLeftover, "from a run that was killed");
    batch.whileConverting = [&](int conversion) {
      if (conversion == 2) batch.files.put(kKilledWorkersFile, "half written");
    };

    EXPECT_EQ(batch.run(BatchSettings{}), c.wantExit);
    EXPECT_EQ(batch.told, c.wantTold);
    EXPECT_EQ(batch.stops, c.wantStops);
    EXPECT_EQ(batch.files.content("out/a.fit"), want);
    EXPECT_TRUE(batch.files.exists("out/a.fit.log"));
    // e.fit's conversion ran to its end, but its end was never told: what
    // it gave names to is whole. What a worker killed while writing leaves,
    // a temporary file, goes once the workers have ended, as does one that
    // an earlier run left.
    EXPECT_EQ(batch.prepared, 2);
    EXPECT_EQ(batch.files.content("out/e.fit"), want);
    EXPECT_TRUE(batch.files.exists("out/e.fit.log"));
    EXPECT_FALSE(batch.files.exists(kEarlierLeftover));
    EXPECT_FALSE(batch.files.exists(kKilledWorkersFile));
    // f.fit never started: what its output's name held is left alone.
    EXPECT_EQ(batch.files.content("out/f.fit"), "from an earlier run");
    EXPECT_FALSE(batch.files.exists("out/f.fit.log"));
  }
}

TEST(BatchRun, AnEarlierLogIsRemovedBeforeItsOutputIsReplacedUnlessItTellsTheSame) {
  // The log the plan saw: one of another conversion, one of this one, and
  // one that another batch has taken away since (it converts the file too).
  const struct {
    const char* what;
    std::optional<std::string> log;
  } kCases[] = {
      {"another conversion's", std::string("INPUT FILE:   other\r\n")},
      {"this conversion's", std::nullopt},
      {"gone since", std::string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeBatch batch;
    (void)batch.singleRunOutput("a.fit");
    const std::string log = batch.files.content("single.log");
    const std::string wantLog = std::string("INPUT FILE:   a.fit\r\nOUTPUT FILE:  out/a.fit") +
                                log.substr(log.find("\r\n", log.find("\r\n") + 2));
    if (c.log && !c.log->empty()) batch.files.put("out/a.fit.log", *c.log);
    if (!c.log) batch.files.put("out/a.fit.log", wantLog);
    batch.add("a.fit", false, true);
    EXPECT_EQ(batch.run(BatchSettings{}), kExitDone) << (batch.told.empty() ? "" : batch.told[0]);
    EXPECT_EQ(batch.files.content("out/a.fit.log"), wantLog);
  }

  // One that cannot be removed, and tells of another conversion: the file
  // fails, and what was there stays.
  FakeBatch batch;
  batch.files.put("out/a.fit.log", "INPUT FILE:   other\r\n");
  std::unique_ptr<File> holder;
  ASSERT_TRUE(batch.files.open("out/a.fit.log", Files::Mode::kReadExisting, &holder).ok());
  batch.add("a.fit", false, true);
  EXPECT_EQ(batch.run(BatchSettings{}), kExitFailed);
  EXPECT_EQ(batch.told.front(),
            "a.fit: cannot replace the log 'out/a.fit.log': Device or resource busy\n");
  EXPECT_EQ(batch.files.content("out/a.fit.log"), "INPUT FILE:   other\r\n");
  EXPECT_FALSE(batch.files.exists("out/a.fit"));
}

TEST(BatchRun, AnOutputNotWrittenWholeNeverGetsItsNameAndTheEarlierFilesStay) {
  // A quota that a network file system tells of only at the close.
  const std::string kFailure = "cannot write output file 'out/a.fit': Disk quota exceeded";
  const struct {
    const char* what;
    std::optional<std::string> output, log;  // what an earlier run left
    bool logPlaced;                          // the failure's own log
  } kCases[] = {
      {"nothing before", std::nullopt, std::nullopt, true},
      {"a finished conversion", "earlier output", "earlier log", false},
      {"a failure's log", std::nullopt, "earlier failure", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeBatch batch;
    if (c.output) batch.files.put("out/a.fit", *c.output);
    if (c.log) batch.files.put("out/a.fit.log", *c.log);
    batch.files.refuseClose("out/a.fit", "Disk quota exceeded");
    batch.add("a.fit", false, c.log.has_value());
    EXPECT_EQ(batch.run(BatchSettings{}), kExitFailed);
    EXPECT_EQ(batch.told,
              (std::vector<std::string>{"a.fit: " + kFailure + "\n", "0 converted, 1 failed\n"}));
    EXPECT_EQ(batch.files.exists("out/a.fit"), c.output.has_value());
    if (c.output) {
      EXPECT_EQ(batch.files.content("out/a.fit"), *c.output);
    }
    if (c.logPlaced) {
      EXPECT_TRUE(batch.files.content("out/a.fit.log").ends_with("ERROR: " + kFailure + "\r\n"));
    } else {
      EXPECT_EQ(batch.files.content("out/a.fit.log"), *c.log);
    }
    for (const std::string& name : batch.files.names()) EXPECT_FALSE(isTemporaryName(name));
  }
}

TEST(BatchRun, APoolThatCannotStartEndsTheRunAndIsToldEvenWhenQuiet) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "told");
    FakeBatch batch;
    batch.startFailure = "Resource temporarily unavailable";
    batch.add("a.fit");
    BatchSettings settings;
    settings.quiet = quiet;
    EXPECT_EQ(batch.run(settings), kExitFailed);
    EXPECT_EQ(batch.told, std::vector<std::string>{
                              "cannot start the conversions: Resource temporarily unavailable\n"});
    EXPECT_FALSE(batch.files.exists("out/a.fit"));
  }
}

}  // namespace
}  // namespace fitsfloat
