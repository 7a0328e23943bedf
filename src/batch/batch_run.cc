#include "batch/batch_run.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <set>
#include <string>

#include "batch/batch_progress.h"
#include "batch/replacing_conversion.h"
#include "platform/file_name.h"
#include "run/file_conversion.h"

namespace fitsfloat {
namespace {

// What a worker tells of a conversion.
enum ReportKind : int {
  kStarted,
  kWarning,  // the conversion goes on; the text is the bare warning
  kError,    // the text is the bare reason the conversion failed
  kConverted,
  kFailed,
};

// How often the progress line is drawn again with nothing else to tell, so
// that the rate and the time left stay current.
constexpr int kProgressMilliseconds = 250;

enum class ItemState { kWaiting, kRunning, kConverted, kFailed };

// A line of a conversion as a worker reports it: its kind, and its bare text
// cut where its labeled line ("ERROR: " and the text) would be cut to fit a
// report, so that a very long reason is told as far as that line goes.
WorkerPool::Report lineReport(size_t task, LineKind kind, const std::string& text) {
  const size_t room = WorkerPool::kMaxReportText - labeledLine(kind, "").size();
  return {task, kind == LineKind::kWarning ? kWarning : kError, text.substr(0, room)};
}

// A conversion in a worker: reports its start, its lines and its end.
void convertItem(const BatchWorkers& workers, const BatchItem& item, bool durable, size_t task,
                 WorkerPool::Reporter& reporter) {
  reporter.send({task, kStarted, ""});
  int code = kExitFailed;
  try {
    workers.prepare();
    std::unique_ptr<Files> files = workers.makeFiles();
    code = convertReplacing(
        *files, item, durable,
        [&](LineKind kind, const std::string& text) {
          reporter.send(lineReport(task, kind, text));
        },
        // Its output and log get their names together, and its end is
        // told, whatever stops the run meanwhile.
        [&] { reporter.finishBeforeStopping(); });
  } catch (const std::bad_alloc&) {
    reporter.send(lineReport(task, LineKind::kError, "out of memory"));
  }
  reporter.send({task, code == kExitDone ? kConverted : kFailed, ""});
}

class BatchRun {
 public:
  BatchRun(Files& files, const BatchWorkers& workers, const std::vector<BatchItem>& items,
           const BatchSettings& settings, const MessageSink& messages)
      : files_(files), workers_(workers), items_(items), settings_(settings), messages_(messages) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].skipped) {
        ++tally_.skipped;
      } else {
        toConvert_.push_back(i);
        tally_.bytes += items[i].inputBytes;
      }
    }
    tally_.files = static_cast<int64_t>(toConvert_.size());
    // Those of skipped items too: a batch that converts nothing still
    // removes what ended runs left.
    for (const BatchItem& item : items) directories_.insert(directoryOf(item.output));
    states_.assign(toConvert_.size(), ItemState::kWaiting);
    reasons_.resize(toConvert_.size());
  }

  int run() {
    int interruptExit = 0;
    claimDirectories();
    if (!toConvert_.empty()) {
      std::unique_ptr<WorkerPool> pool;
      const int workers = static_cast<int>(std::min<size_t>(settings_.workers, toConvert_.size()));
      Status started = workers_.startPool(
          workers, toConvert_.size(),
          [this](size_t task, WorkerPool::Reporter& reporter) {
            convertItem(workers_, items_[toConvert_[task]], settings_.durable, task, reporter);
          },
          &pool);
      if (!started.ok()) {
        releaseDirectories(false);
        tell("cannot start the conversions: " + started.message() + "\n");
        return kExitFailed;
      }
      interruptExit = follow(*pool);
    }
    releaseDirectories(settleUnfinished(interruptExit != 0));
    clearProgress();
    if (!settings_.quiet) tell(summaryLine(tally_) + "\n");
    if (interruptExit != 0) return interruptExit;
    return tally_.failed > 0 ? kExitFailed : kExitDone;
  }

 private:
  // Takes the workers' reports until they have all ended; returns the exit
  // code of the interrupt that stopped them, or 0.
  int follow(WorkerPool& pool) {
    int interruptExit = 0;
    drawProgress();
    for (;;) {
      WorkerPool::Report report;
      switch (pool.wait(kProgressMilliseconds, &report)) {
        case WorkerPool::Event::kReport:
          take(report);
          break;
        case WorkerPool::Event::kQuiet:
          drawProgress();
          break;
        case WorkerPool::Event::kInterrupted:
          if (interruptExit == 0) {
            interruptExit = pool.interruptExitCode();
            pool.stop();
          }
          break;
        case WorkerPool::Event::kAllEnded:
          return interruptExit;
      }
    }
  }

  void take(const WorkerPool::Report& report) {
    const size_t task = report.task;
    if (task >= states_.size()) return;
    const BatchItem& item = items_[toConvert_[task]];
    switch (report.kind) {
      case kStarted:
        states_[task] = ItemState::kRunning;
        return;
      case kWarning:
        // The conversion goes on; the user is told at once.
        tellAboveProgress(item.input + ": " + labeledLine(LineKind::kWarning, report.text) + "\n");
        return;
      case kError:
        reasons_[task] = report.text;
        return;
      case kConverted:
        states_[task] = ItemState::kConverted;
        ++tally_.converted;
        tally_.bytesDone += item.inputBytes;
        drawProgress();
        return;
      case kFailed:
        states_[task] = ItemState::kFailed;
        ++tally_.failed;
        tally_.bytesDone += item.inputBytes;
        // Every failure reports its error first; the fallback is for a
        // conversion that failed without one.
        tellAboveProgress(item.input + ": " +
                          (reasons_[task].empty() ? "not converted" : reasons_[task]) + "\n");
        drawProgress();
        return;
    }
  }

  // The output directories readied for this run's temporary files, those
  // that runs which have ended left there removed.
  void claimDirectories() {
    // A leftover that stays costs only its space; the next run tries again.
    // A directory that cannot be claimed fails the conversions that write
    // there, each with its reason.
    for (const std::string& directory : directories_) (void)files_.claimTemporaries(directory);
  }

  // Once the workers have ended: with `cleaning`, what this run's workers
  // left under temporary names goes too.
  void releaseDirectories(bool cleaning) {
    for (const std::string& directory : directories_) {
      (void)files_.releaseTemporaries(directory, cleaning);
    }
  }

  // After the workers: a conversion that started and did not end was cut
  // short by an interrupt, or its worker was; what it wrote under temporary
  // names is to go, and what it had given names to is whole (a conversion
  // that began to name its files was let finish). One that never started
  // was left by an interrupt, or by workers that ended early. Returns
  // whether any was cut short.
  bool settleUnfinished(bool interrupted) {
    bool cutShort = false;
    for (size_t task = 0; task < states_.size(); ++task) {
      const BatchItem& item = items_[toConvert_[task]];
      cutShort = cutShort || states_[task] == ItemState::kRunning;
      if (states_[task] != ItemState::kRunning && states_[task] != ItemState::kWaiting) continue;
      if (interrupted) {
        ++tally_.notConverted;
      } else {
        ++tally_.failed;
        tellAboveProgress(item.input + ": the conversion ended without a word; nothing was kept\n");
      }
    }
    return cutShort;
  }

  void drawProgress() {
    if (!settings_.progress || settings_.quiet) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string line = progressLine(tally_, seconds);
    // Spaces over whatever is left of a longer line before.
    const size_t width = line.size();
    if (line.size() < progressWidth_) line.append(progressWidth_ - line.size(), ' ');
    progressWidth_ = width;
    messages_("\r" + line);
  }

  void clearProgress() {
    if (!settings_.progress || settings_.quiet || progressWidth_ == 0) return;
    std::string blank = "\r";
    blank.append(progressWidth_, ' ').append("\r");
    messages_(blank);
    progressWidth_ = 0;
  }

  void tellAboveProgress(const std::string& text) {
    if (settings_.quiet) return;
    clearProgress();
    messages_(text);
  }

  void tell(const std::string& text) { messages_(text); }

  Files& files_;
  const BatchWorkers& workers_;
  const std::vector<BatchItem>& items_;
  const BatchSettings& settings_;
  const MessageSink& messages_;
  std::vector<size_t> toConvert_;      // the items to convert, by task number
  std::set<std::string> directories_;  // where their outputs and logs go
  std::vector<ItemState> states_;      // by task
  std::vector<std::string> reasons_;   // why each task failed
  BatchTally tally_;
  size_t progressWidth_ = 0;  // of the progress line on the screen; 0 for none
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int runBatch(Files& files, const BatchWorkers& workers, const std::vector<BatchItem>& items,
             const BatchSettings& settings, const MessageSink& messages) {
  BatchRun run(files, workers, items, settings, messages);
  return run.run();
}

}  // namespace fitsfloat
