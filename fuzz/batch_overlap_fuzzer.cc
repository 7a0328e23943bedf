// Fuzzes batches that overlap, on files that fail: two batches over one list
// into one directory, each with or without -n, their calls to the files
// interleaved as the bytes choose, and the writes, closes and names of their
// outputs and logs failing where the bytes say (a full disk, a quota that a
// network client reports at the close), over what an earlier run left:
// finished conversions, failures' logs, outputs without logs, empty logs that
// a machine going down left. Checked against a model written apart from the
// batch:
// - every output there is a clean run's, whole; every log a clean run's, a
//   failure's, or what was there before; a clean run's finished log is never
//   beside anything but its output;
// - at no moment does a failure's log take the place of a finished
//   conversion's;
// - a batch with -n writes no file that was finished before both started;
// - each batch's summary and exit code tell what it did: its skipped files
//   those its plan skipped, its failures those whose input fails, or whose
//   writing the bytes made fail;
// - nothing is left under a temporary name, and a last batch with -n, alone
//   and failing nowhere, leaves exactly the clean run's files and writes
//   nothing that was finished.
// The images are small enough to be written by one thread, so that one call
// at a time runs, whichever batch makes it. The turn passes between the calls
// that open, close, name, remove, list or look at files; the reads and writes
// of a file's bytes go on in their batch's turn, since a pass over an image's
// data holds buffers of the process that the other batch would wait for.
#include <fuzzer/FuzzedDataProvider.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_plan.h"
#include "batch/batch_run.h"
#include "batch/finished_conversion.h"
#include "fuzz/fuzz_check.h"
#include "platform/file_name.h"
#include "run/file_conversion.h"
#include "testing/fits_builder.h"
#include "testing/gzip_data.h"
#include "testing/inline_pool.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

// Two that convert, one whose data are cut short and one that is missing:
// those two fail in every run.
const std::vector<std::string> kInputs = {"a.fit", "b.fit.gz", "short.fit", "missing.fit"};

bool failsAlways(const std::string& input) {
  return input == "short.fit" || input == "missing.fit";
}

std::string outputOf(const std::string& input) { return "out/" + outputNameOf(input); }

void putInputs(MemoryFiles& files) {
  const std::string whole = sampleImage();
  std::string other = whole;
  other.replace(other.find("'2015-"), 6, "'2016-");
  files.put("a.fit", whole);
  files.put("b.fit.gz", gzipped(other));
  files.put("short.fit", whole.substr(0, 4000));
}

// Who makes the next call: two batches take turns, as the bytes choose
// before each call. Only the batch whose turn it is runs, and reads the bytes.
class Turns {
 public:
  // `alone`: one batch, which never hands the turn on, and whose calls
  // never fail.
  Turns(FuzzedDataProvider& data, bool alone) : data_(data), alone_(alone) { ended_[1] = alone; }

  void begin(int me) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return turn_ == me; });
  }
  // Before each call of batch `me`: the bytes may hand the turn to the other
  // batch, whose calls then run until it hands the turn back or ends.
  void step(int me) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (alone_ || ended_[1 - me] || data_.remaining_bytes() == 0 || !data_.ConsumeBool()) return;
    turn_ = 1 - me;
    changed_.notify_all();
    changed_.wait(lock, [&] { return turn_ == me; });
  }
  // Whether the call about to be made fails, as the bytes say: now and then.
  bool fails() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !alone_ && data_.remaining_bytes() > 0 && data_.ConsumeIntegralInRange(0, 7) == 7;
  }
  void end(int me) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_[me] = true;
    turn_ = 1 - me;
    changed_.notify_all();
  }

 private:
  FuzzedDataProvider& data_;
  bool alone_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
  bool ended_[2] = {false, false};
};

// What a batch did to the files, as seen through its TurnFiles.
struct Record {
  std::set<std::string> replaced;  // names opened for replacing
  std::set<std::string> failed;    // the inputs whose writing the bytes made fail
};

// The input whose output or log `name` is.
std::string inputOf(const std::string& name) {
  for (const std::string& input : kInputs) {
    if (name == outputOf(input) || name == outputOf(input) + ".log") return input;
  }
  return "";
}

bool isFailureLog(const std::string& text) { return text.find("\r\nERROR: ") != std::string::npos; }

// A file of openReplacing whose close and names take turns, and whose
// writes, close and names fail where the bytes say.
class TurnReplacingFile : public ReplacingFile {
 public:
  TurnReplacingFile(std::unique_ptr<ReplacingFile> file, std::string target, MemoryFiles& files,
                    Turns& turns, int batch, Record& record)
      : file_(std::move(file)),
        target_(std::move(target)),
        files_(files),
        turns_(turns),
        batch_(batch),
        record_(record) {}

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    return file_->readAt(offset, buffer, n, got);
  }
  Status write(std::string_view data) override {
    if (failing()) return Status::Error("No space left on device");
    written_.append(data);
    return file_->write(data);
  }
  Status writeAt(uint64_t offset, std::string_view data) override {
    if (failing()) return Status::Error("No space left on device");
    return file_->writeAt(offset, data);
  }
  Status size(uint64_t* bytes) override { return file_->size(bytes); }
  Status sync() override { return file_->sync(); }
  Status truncate(uint64_t length) override { return file_->truncate(length); }
  Status close() override {
    turns_.step(batch_);
    if (failing()) return Status::Error("Disk quota exceeded");
    return file_->close();
  }
  Status replace() override {
    turns_.step(batch_);
    checkNoFinishedLogIsLost();
    if (failing()) return Status::Error("Input/output error");
    return file_->replace();
  }
  // Never in the place of anything.
  Status placeIfFree(bool* placed) override {
    turns_.step(batch_);
    *placed = false;
    if (failing()) return Status::Error("Input/output error");
    const bool taken = files_.exists(target_);
    Status status = file_->placeIfFree(placed);
    FUZZ_CHECK(!(*placed && taken));
    return status;
  }

 private:
  bool failing() {
    if (!turns_.fails()) return false;
    record_.failed.insert(inputOf(target_));
    return true;
  }

  // A failure's log never takes the place of a finished conversion's.
  void checkNoFinishedLogIsLost() {
    if (!target_.ends_with(".log") || !isFailureLog(written_)) return;
    const std::string output = target_.substr(0, target_.size() - 4);
    FUZZ_CHECK(!isFinishedConversion(files_, output, target_));
  }

  std::unique_ptr<ReplacingFile> file_;
  std::string target_;
  MemoryFiles& files_;
  Turns& turns_;
  int batch_;
  Record& record_;
  std::string written_;  // what was written in order (the log's one write)
};

// A file of open() whose close takes its turn.
class TurnFile : public FileWrapper {
 public:
  TurnFile(std::unique_ptr<File> file, Turns& turns, int batch)
      : FileWrapper(*file), file_(std::move(file)), turns_(turns), batch_(batch) {}
  Status close() override {
    turns_.step(batch_);
    return FileWrapper::close();
  }

 private:
  std::unique_ptr<File> file_;
  Turns& turns_;
  int batch_;
};

// A batch's files: every call takes its turn.
class TurnFiles : public FilesWrapper {
 public:
  TurnFiles(MemoryFiles& files, Turns& turns, int batch, Record& record)
      : FilesWrapper(files), files_(files), turns_(turns), batch_(batch), record_(record) {}

  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override {
    turns_.step(batch_);
    Status opened = FilesWrapper::open(name, mode, file);
    if (opened.ok()) *file = std::make_unique<TurnFile>(std::move(*file), turns_, batch_);
    return opened;
  }
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override {
    turns_.step(batch_);
    return FilesWrapper::lookUp(name, found);
  }
  Status makeDirectory(std::string_view name) override {
    turns_.step(batch_);
    return FilesWrapper::makeDirectory(name);
  }
  Status remove(std::string_view name) override {
    turns_.step(batch_);
    return FilesWrapper::remove(name);
  }
  Status listDirectory(std::string_view name, std::vector<std::string>* names) override {
    turns_.step(batch_);
    return FilesWrapper::listDirectory(name, names);
  }
  Status openReplacing(std::string_view name, bool durable,
                       std::unique_ptr<ReplacingFile>* file) override {
    turns_.step(batch_);
    const std::string target(name);
    record_.replaced.insert(target);
    if (turns_.fails()) {
      record_.failed.insert(inputOf(target));
      return Status::Error("Disk quota exceeded");
    }
    Status opened = FilesWrapper::openReplacing(name, durable, file);
    if (opened.ok()) {
      *file = std::make_unique<TurnReplacingFile>(std::move(*file), target, files_, turns_, batch_,
                                                  record_);
    }
    return opened;
  }
  Status syncDirectory(std::string_view name) override {
    turns_.step(batch_);
    return FilesWrapper::syncDirectory(name);
  }
  Status claimTemporaries(std::string_view name) override {
    turns_.step(batch_);
    return FilesWrapper::claimTemporaries(name);
  }
  Status releaseTemporaries(std::string_view name, bool cleaning) override {
    turns_.step(batch_);
    return FilesWrapper::releaseTemporaries(name, cleaning);
  }

 private:
  MemoryFiles& files_;
  Turns& turns_;
  int batch_;
  Record& record_;
};

// A batch's run and what it told.
struct Batch {
  bool keepFinished = false;  // -n
  bool reversed = false;      // the list in the other order
  Record record;
  std::vector<BatchItem> items;
  bool planned = false;
  int exitCode = -1;
  std::string told;
};

void runOne(MemoryFiles& files, Turns& turns, int me, Batch& batch) {
  turns.begin(me);
  TurnFiles own(files, turns, me, batch.record);
  BatchRequest request;
  request.outputDirectory = "out";
  request.inputs = kInputs;
  if (batch.reversed) request.inputs.assign(kInputs.rbegin(), kInputs.rend());
  request.keepExistingOutputs = batch.keepFinished;
  batch.planned = planBatch(own, request, &batch.items).ok();
  if (batch.planned) {
    BatchWorkers workers;
    workers.startPool = [](int, size_t taskCount, const WorkerPool::Task& task,
                           std::unique_ptr<WorkerPool>* pool) {
      *pool = std::make_unique<InlinePool>(taskCount, task);
      return Status::OK();
    };
    workers.prepare = [] {};
    workers.makeFiles = [&]() -> std::unique_ptr<Files> {
      return std::make_unique<TurnFiles>(files, turns, me, batch.record);
    };
    batch.exitCode = runBatch(own, workers, batch.items, BatchSettings{},
                              [&](std::string_view text) { batch.told.append(text); });
  }
  turns.end(me);
}

// The files of a clean batch, alone and failing nowhere, into out/.
const std::map<std::string, std::string>& cleanFiles() {
  static const std::map<std::string, std::string> files = [] {
    MemoryFiles memory;
    putInputs(memory);
    FuzzedDataProvider none(nullptr, 0);
    Turns alone(none, true);
    Batch batch;
    runOne(memory, alone, 0, batch);
    FUZZ_CHECK(batch.exitCode == kExitFailed);
    std::map<std::string, std::string> out;
    for (const std::string& name : memory.names()) {
      if (name.starts_with("out/")) out[name] = memory.content(name);
    }
    return out;
  }();
  return files;
}

std::optional<std::string> contentOf(const MemoryFiles& files, const std::string& name) {
  if (!files.exists(name)) return std::nullopt;
  return files.content(name);
}

// What an earlier run left of one input's conversion.
enum Earlier {
  kNothing,
  kFinished,
  kFailureLog,
  kOutputOnly,
  kEmptyLog,
  kEmptyLogAndOutput,
  kKinds
};

// Checks a batch's summary and exit code against what it did.
void checkTold(const Batch& batch) {
  if (!batch.planned) return;
  int skipped = 0, failed = 0;
  for (const BatchItem& item : batch.items) {
    if (item.skipped) {
      ++skipped;
    } else if (failsAlways(item.input) || batch.record.failed.count(item.input) != 0) {
      ++failed;
    }
  }
  const int converted = static_cast<int>(batch.items.size()) - skipped - failed;
  std::string summary = std::to_string(converted) + " converted, " + std::to_string(failed) +
                        " failed" +
                        (skipped > 0 ? ", " + std::to_string(skipped) + " skipped" : "") + "\n";
  if (!batch.told.ends_with(summary)) {
    std::fprintf(stderr, "told:\n%swanted the summary %s", batch.told.c_str(), summary.c_str());
  }
  FUZZ_CHECK(batch.told.ends_with(summary));
  FUZZ_CHECK(batch.exitCode == (failed > 0 ? kExitFailed : kExitDone));
}

// A batch with -n wrote none of the files finished before it started.
void checkKeptFinished(const Batch& batch, const std::set<std::string>& finished) {
  if (!batch.keepFinished) return;
  for (const std::string& input : finished) {
    FUZZ_CHECK(batch.record.replaced.count(outputOf(input)) == 0);
    FUZZ_CHECK(batch.record.replaced.count(outputOf(input) + ".log") == 0);
  }
}

}  // namespace
}  // namespace fitsfloat

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace fitsfloat;
  const std::map<std::string, std::string>& clean = cleanFiles();
  FuzzedDataProvider data(bytes, size);
  MemoryFiles files;
  putInputs(files);
  FUZZ_CHECK(files.makeDirectory("out").ok());
  // What an earlier run left, of the same inputs.
  std::map<std::string, std::string> before;
  std::set<std::string> finished;
  for (const std::string& input : kInputs) {
    const std::string output = outputOf(input), log = output + ".log";
    auto kind = static_cast<Earlier>(data.ConsumeIntegralInRange<int>(0, kKinds - 1));
    if (failsAlways(input) && kind != kFailureLog && kind != kEmptyLog) kind = kNothing;
    const std::string failureLog = failsAlways(input)
                                       ? clean.at(log)
                                       : clean.at(log) + "ERROR: cannot write output file '" +
                                             output + "': No space left on device\r\n";
    switch (kind) {
      case kFinished:
        before[output] = clean.at(output);
        before[log] = clean.at(log);
        finished.insert(input);
        break;
      case kFailureLog:
        before[log] = failureLog;
        break;
      case kOutputOnly:
        before[output] = clean.at(output);
        break;
      case kEmptyLogAndOutput:
        before[output] = clean.at(output);
        [[fallthrough]];
      case kEmptyLog:
        before[log] = "";
        break;
      default:
        break;
    }
  }
  for (const auto& [name, content] : before) files.put(name, content);

  Batch first, second;
  for (Batch* batch : {&first, &second}) {
    batch->keepFinished = data.ConsumeBool();
    batch->reversed = data.ConsumeBool();
  }
  {
    Turns turns(data, false);
    std::thread other([&] { runOne(files, turns, 1, second); });
    runOne(files, turns, 0, first);
    other.join();
  }
  for (const Batch* batch : {&first, &second}) {
    FUZZ_CHECK(batch->planned);
    checkTold(*batch);
    checkKeptFinished(*batch, finished);
  }

  // Every output whole and a clean run's; every log a clean run's, a
  // failure's, or what was there; a clean run's finished log beside its
  // output alone; nothing left under a temporary name.
  for (const std::string& name : files.names()) FUZZ_CHECK(!isTemporaryName(name));
  for (const std::string& input : kInputs) {
    const std::string output = outputOf(input), log = output + ".log";
    const std::optional<std::string> out = contentOf(files, output), logged = contentOf(files, log);
    if (out) FUZZ_CHECK(clean.count(output) != 0 && *out == clean.at(output));
    if (logged) {
      const bool earlier = before.count(log) != 0 && *logged == before.at(log);
      FUZZ_CHECK(*logged == clean.at(log) || isFailureLog(*logged) || earlier);
      if (*logged == clean.at(log) && !failsAlways(input)) FUZZ_CHECK(out.has_value());
    }
  }

  // A last batch with -n, alone and failing nowhere: what a clean run
  // writes, no file finished at its start written again.
  std::set<std::string> finishedNow;
  for (const std::string& input : kInputs) {
    if (isFinishedConversion(files, outputOf(input), outputOf(input) + ".log")) {
      finishedNow.insert(input);
    }
  }
  Batch last;
  last.keepFinished = true;
  {
    Turns alone(data, true);
    runOne(files, alone, 0, last);
  }
  checkTold(last);
  checkKeptFinished(last, finishedNow);
  std::map<std::string, std::string> now;
  for (const std::string& name : files.names()) {
    if (name.starts_with("out/")) now[name] = files.content(name);
  }
  FUZZ_CHECK(now == clean);
  return 0;
}
