// Fuzzes the plan of a run of many conversions: command lines of file names
// built from the pieces that matter (directories, ".gz", ".fz", ".log", the
// output directory itself, names near the length limit), some of whose files
// exist, checked against a model of the plan written apart from it. The
// plan must refuse exactly when the model finds two inputs writing one file,
// an output or log that is an input, a name too long or no name at all; an
// accepted plan gives each input the model's output and log, skips, when
// asked to, exactly the finished conversions (an output of whole blocks, a
// log naming it that ended well; the fuzzer makes such pairs, whole or
// damaged), tells which logs were there, measures the inputs when asked to
// (or when any output or log is there), and writes nothing but the
// directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_plan.h"
#include "fuzz/fuzz_check.h"
#include "platform/file_name.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

const char* const kPieces[] = {"a", "b", "/", ".", ".gz", ".fz", ".log", "out", "out/", "x.fits"};

std::string makeName(FuzzedDataProvider& data) {
  std::string name;
  const int pieces = data.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < pieces; ++i) {
    name += kPieces[data.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
  }
  // Now and then a name near the limit on a name's length.
  if (data.ConsumeIntegralInRange(0, 15) == 0) name.insert(0, 250 - name.size() % 8, 'l');
  return name;
}

// The model: an output is named by the input's last part, less one ".gz",
// then less one ".fz".
std::string modelName(const std::string& input) {
  std::string name = input.substr(input.find_last_of('/') + 1);
  for (const std::string suffix : {".gz", ".fz"}) {
    if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  return name;
}

std::string modelJoin(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// `name` with each run of '/' made one.
std::string singleSeparators(const std::string& name) {
  std::string single;
  for (char c : name) {
    if (c != '/' || single.empty() || single.back() != '/') single += c;
  }
  return single;
}

// A conversion found in the output directory, finished or damaged in one
// way: only kFinished is one that -n keeps.
enum Earlier { kFinished, kFailed, kOutputCut, kLogCut, kOtherOutput, kEarlierKinds };

// The output and the log of such a conversion into `output`.
std::pair<std::string, std::string> earlierConversion(Earlier kind, const std::string& output) {
  std::string log =
      "INPUT FILE:   x\r\nOUTPUT FILE:  " + (kind == kOtherOutput ? output + "2" : output) +
      "\r\n\r\nOUTPUT FILE HEADER:\r\nSIMPLE\r\n";
  if (kind == kFailed) log += "ERROR: cannot read input file 'x': ends early\r\n";
  if (kind == kLogCut) log.pop_back();
  return {std::string(kind == kOutputCut ? 3000 : 5760, 'f'), log};
}

}  // namespace
}  // namespace fitsfloat

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace fitsfloat;
  FuzzedDataProvider data(bytes, size);
  BatchRequest request;
  request.outputDirectory = data.ConsumeBool() ? "out" : "out/";
  request.keepExistingOutputs = data.ConsumeBool();
  request.measureInputs = data.ConsumeBool();
  const int inputs = data.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < inputs; ++i) request.inputs.push_back(makeName(data));
  MemoryFiles files;
  std::map<std::string, std::string> existing;  // name -> content
  std::set<std::string> finished;               // the outputs of finished conversions
  auto put = [&](const std::string& name, const std::string& content) {
    // (No file's name ends in a separator.)
    if (name.size() > kFileNameLimit || existing.count(name) != 0 || name.ends_with('/')) {
      return false;
    }
    files.put(name, content);
    existing[name] = content;
    return true;
  };
  const int made = data.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < made; ++i) {
    const std::string name = data.ConsumeBool()
                                 ? request.inputs[data.ConsumeIntegralInRange(0, inputs - 1)]
                                 : modelJoin("out", makeName(data));
    (void)put(name, "content of " + name);
  }
  // Conversions of an earlier run, of some inputs.
  const int earlier = data.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < earlier; ++i) {
    const std::string& input = request.inputs[data.ConsumeIntegralInRange(0, inputs - 1)];
    const std::string output = modelJoin(request.outputDirectory, modelName(input));
    const auto kind = static_cast<Earlier>(data.ConsumeIntegralInRange<int>(0, kEarlierKinds - 1));
    const auto [outputContent, logContent] = earlierConversion(kind, output);
    if (modelName(input).empty() || existing.count(output) != 0 ||
        existing.count(output + ".log") != 0 || !put(output, outputContent)) {
      continue;
    }
    if (put(output + ".log", logContent) && kind == kFinished) finished.insert(output);
  }

  // What the model expects. Memory files have no links: a name is a file,
  // and a file named as the output directory keeps it from being made.
  bool refuse = existing.count("out") != 0;
  std::map<std::string, int> writers;
  std::vector<std::string> outputs, logs;
  for (const std::string& input : request.inputs) {
    const std::string name = modelName(input);
    outputs.push_back(modelJoin(request.outputDirectory, name));
    logs.push_back(outputs.back() + ".log");
    refuse = refuse || name.empty() || input.size() > kFileNameLimit ||
             outputs.back().size() > kFileNameLimit || logs.back().size() > kFileNameLimit;
    refuse = refuse || ++writers[outputs.back()] > 1 || ++writers[logs.back()] > 1;
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (const std::string& input : request.inputs) {
      refuse = refuse || (existing.count(input) != 0 && (input == outputs[i] || input == logs[i]));
    }
  }

  std::vector<BatchItem> items;
  const Status planned = planBatch(files, request, &items);
  if (planned.ok() == refuse) {
    // What the finding was, for whoever reads the fuzzer's report.
    std::fprintf(stderr, "directory '%s', plan: '%s'\n", request.outputDirectory.c_str(),
                 planned.message().c_str());
    for (const std::string& input : request.inputs) {
      std::fprintf(stderr, "input '%s'%s\n", input.c_str(),
                   existing.count(input) ? " (exists)" : "");
    }
  }
  FUZZ_CHECK(planned.ok() == !refuse);
  // Nothing written, whatever the plan: the files are as they were.
  for (const auto& [name, content] : existing) FUZZ_CHECK(files.content(name) == content);
  if (!planned.ok()) return 0;
  FUZZ_CHECK(items.size() == request.inputs.size());
  // What a listing of the output directory shows: a name there, however
  // many separators the memory files keep in it, which a disk's would not,
  // and the folders that hold one.
  std::set<std::string> shown;
  for (const auto& [name, content] : existing) {
    for (std::string path = singleSeparators(name); !path.empty();
         path = path.substr(
             0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'))) {
      shown.insert(path);
    }
  }
  auto listed = [&](const std::string& name) { return shown.count(singleSeparators(name)) != 0; };
  // The inputs are looked at when asked to, or when an output or a log is
  // there, which may be one.
  bool anyThere = false;
  for (size_t i = 0; i < items.size(); ++i) {
    anyThere = anyThere || listed(outputs[i]) || listed(logs[i]);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    FUZZ_CHECK(items[i].input == request.inputs[i]);
    FUZZ_CHECK(items[i].output == outputs[i]);
    FUZZ_CHECK(items[i].log == logs[i]);
    FUZZ_CHECK(items[i].skipped ==
               (request.keepExistingOutputs && finished.count(outputs[i]) != 0));
    const bool measured =
        existing.count(items[i].input) != 0 && (request.measureInputs || anyThere);
    FUZZ_CHECK(items[i].inputBytes == (measured ? files.content(items[i].input).size() : 0));
    FUZZ_CHECK(items[i].logWasThere == listed(logs[i]));
  }
  return 0;
}
