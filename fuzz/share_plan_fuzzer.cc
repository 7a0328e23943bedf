// Fuzzes the plans of the tasks that share one list: lists of names built
// from the pieces that matter (folders, "..", ".", doubled separators,
// ".gz", ".fz", ".log", the output directory, line ends and other control
// characters, names near the length limit), with or without -p, some of
// whose files exist, planned by every task of 1 to 5. Checked against a
// model written apart from the plan: every task refuses alike, with the
// same message, exactly when the model refuses; otherwise the tasks' items
// together are the list, each entry once and in the task the share names,
// with the model's output and log, every output of -p inside the output
// directory, and the files as they were.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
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

const char* const kPieces[] = {"a",   "b",    "/",   ".",  "..",     ".gz", ".fz", ".log",
                               "out", "out/", "n1/", "./", "x.fits", "\n",  "\t",  "//"};

std::string makeName(FuzzedDataProvider& data) {
  std::string name;
  const int pieces = data.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < pieces; ++i) {
    name += kPieces[data.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
  }
  if (data.ConsumeIntegralInRange(0, 15) == 0) name.insert(0, 250 - name.size() % 8, 'l');
  return name;
}

// The model's parts of a name between '/'.
std::vector<std::string> partsOf(const std::string& name) {
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '/') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// The model's output name under the directory: the last part less one
// ".gz", then one ".fz"; with -p behind the folders that are not empty or
// ".". Empty when the last part leaves nothing.
std::string modelName(const std::string& input, bool parents) {
  std::vector<std::string> parts = partsOf(input);
  std::string name = parts.back();
  for (const std::string suffix : {".gz", ".fz"}) {
    if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  if (name.empty() || !parents) return name;
  std::string path;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parts[i].empty() && parts[i] != ".") path += parts[i] + "/";
  }
  return path + name;
}

std::string modelJoin(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// A name without its empty and "." parts, a leading '/' kept.
std::string modelForm(const std::string& name) {
  std::string form = name.starts_with('/') ? "/" : "";
  for (const std::string& part : partsOf(name)) {
    if (part.empty() || part == ".") continue;
    if (!form.empty() && form.back() != '/') form += '/';
    form += part;
  }
  return form;
}

bool holdsControl(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace
}  // namespace fitsfloat

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace fitsfloat;
  FuzzedDataProvider data(bytes, size);
  BatchRequest request;
  request.outputDirectory = data.ConsumeBool() ? "out" : "out/";
  request.keepExistingOutputs = data.ConsumeBool();
  request.parents = data.ConsumeBool();
  request.shareCount = data.ConsumeIntegralInRange<size_t>(1, 5);
  const int inputs = data.ConsumeIntegralInRange(1, 10);
  for (int i = 0; i < inputs; ++i) request.inputs.push_back(makeName(data));
  std::set<std::string> existing, finished;
  const int made = data.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < made; ++i) {
    const std::string name = data.ConsumeBool()
                                 ? request.inputs[data.ConsumeIntegralInRange(0, inputs - 1)]
                                 : modelJoin("out", modelName(makeName(data), request.parents));
    if (name.size() > kFileNameLimit || name.empty() || name.ends_with('/')) continue;
    if (name.find_first_of("\n\t") != std::string::npos) continue;
    existing.insert(name);
    if (name.starts_with("out/") && data.ConsumeBool()) finished.insert(name);
  }
  // -n skips only a finished conversion: a whole output with a log beside it
  // that tells of it. Made where the log's name is free.
  for (auto it = finished.begin(); it != finished.end();) {
    const std::string log = *it + ".log";
    const bool free =
        existing.count(log) == 0 &&
        std::find(request.inputs.begin(), request.inputs.end(), log) == request.inputs.end();
    it = free ? std::next(it) : finished.erase(it);
  }
  std::map<std::string, std::string> contents;  // every file as made
  for (const std::string& name : existing) {
    if (finished.count(name) == 0) {
      contents[name] = "content of " + name;
      continue;
    }
    contents[name] = std::string(2880, ' ');
    contents[name + ".log"] =
        "INPUT FILE:  x\r\nOUTPUT FILE:  " + name + "\r\n\r\nOUTPUT FILE HEADER:\r\nEND\r\n";
  }
  auto filesAsMade = [&] {
    auto files = std::make_unique<MemoryFiles>();
    for (const auto& [name, content] : contents) files->put(name, content);
    return files;
  };

  // What the model expects. Memory files have no links: a name is a file.
  const bool shared = request.shareCount > 1;
  bool refuse = existing.count("out") != 0;
  std::map<std::string, int> writers;
  std::vector<std::string> outputs, logs;
  std::set<std::string> inputForms;
  for (const std::string& input : request.inputs) inputForms.insert(modelForm(input));
  for (const std::string& input : request.inputs) {
    const std::string name = modelName(input, request.parents);
    outputs.push_back(modelJoin(request.outputDirectory, name));
    logs.push_back(outputs.back() + ".log");
    bool up = false;
    for (const std::string& part : partsOf(name)) up = up || part == "..";
    refuse = refuse || holdsControl(input) || (request.parents && up) || name.empty() ||
             input.size() > kFileNameLimit || outputs.back().size() > kFileNameLimit ||
             logs.back().size() > kFileNameLimit;
    refuse = refuse || ++writers[outputs.back()] > 1 || ++writers[logs.back()] > 1;
    // Shared, an output named as any input is refused by its name; alone,
    // the look-ups find an output that is an existing input.
    for (const std::string* path : {&outputs.back(), &logs.back()}) {
      refuse = refuse || (shared ? inputForms.count(modelForm(*path)) != 0
                                 : existing.count(*path) != 0 &&
                                       std::find(request.inputs.begin(), request.inputs.end(),
                                                 *path) != request.inputs.end());
    }
  }

  std::string firstRefusal;
  std::vector<bool> planned(request.inputs.size(), false);
  for (size_t task = 0; task < request.shareCount; ++task) {
    request.shareIndex = task;
    std::unique_ptr<MemoryFiles> files = filesAsMade();
    std::vector<BatchItem> items;
    const Status plan = planBatch(*files, request, &items);
    if (plan.ok() == refuse) {
      std::fprintf(stderr, "directory '%s'%s, task %zu of %zu, plan: '%s'\n",
                   request.outputDirectory.c_str(), request.parents ? " with -p" : "", task,
                   request.shareCount, plan.message().c_str());
      for (const std::string& input : request.inputs) {
        std::fprintf(stderr, "input '%s'%s\n", escapedName(input).c_str(),
                     existing.count(input) ? " (exists)" : "");
      }
    }
    FUZZ_CHECK(plan.ok() == !refuse);
    for (const auto& [name, content] : contents) FUZZ_CHECK(files->content(name) == content);
    if (!plan.ok()) {
      // Every task refuses alike.
      if (task == 0) firstRefusal = plan.message();
      FUZZ_CHECK(plan.message() == firstRefusal);
      continue;
    }
    size_t k = 0;
    for (size_t i = task; i < request.inputs.size(); i += request.shareCount, ++k) {
      FUZZ_CHECK(k < items.size());
      FUZZ_CHECK(!planned[i]);
      planned[i] = true;
      FUZZ_CHECK(items[k].input == request.inputs[i]);
      FUZZ_CHECK(items[k].output == outputs[i]);
      FUZZ_CHECK(items[k].log == logs[i]);
      // Memory files hold no directory but those made: a name is a file.
      const bool outputFinished = finished.count(outputs[i]) != 0;
      FUZZ_CHECK(items[k].skipped == (request.keepExistingOutputs && outputFinished));
      if (request.parents) {
        // Inside the directory: below it, by parts that lead nowhere else.
        const std::string inside = modelJoin(request.outputDirectory, "");
        FUZZ_CHECK(items[k].output.starts_with(inside));
        const std::vector<std::string> parts = partsOf(items[k].output.substr(inside.size()));
        for (size_t p = 0; p < parts.size(); ++p) {
          // The name itself may be ".", as without -p: a directory's name,
          // whose conversion fails, inside the directory all the same.
          FUZZ_CHECK(!parts[p].empty() && parts[p] != "..");
          FUZZ_CHECK(parts[p] != "." || p + 1 == parts.size());
        }
      }
    }
    FUZZ_CHECK(k == items.size());
  }
  // Together the tasks plan the whole list.
  if (!refuse) {
    for (bool each : planned) FUZZ_CHECK(each);
  }
  return 0;
}
