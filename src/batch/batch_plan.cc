#include "batch/batch_plan.h"

#include <map>
#include <optional>

#include "batch/finished_conversion.h"
#include "platform/file_name.h"

namespace fitsfloat {
namespace {

std::string quoted(std::string_view name) { return std::string("'").append(name).append("'"); }

std::string_view withoutSuffix(std::string_view name, std::string_view suffix) {
  if (name.ends_with(suffix)) {
    name.remove_suffix(suffix.size());
  }
  return name;
}

std::string joined(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && !isPathSeparator(path.back())) path += '/';
  return path.append(name);
}

// A name that the file layer would cut short reaches another file: a batch
// refuses it rather than write there.
Status checkLength(std::string_view name) {
  if (name.size() <= kFileNameLimit) return Status::OK();
  return Status::Error(quoted(name) + " is longer than " + std::to_string(kFileNameLimit) +
                       " bytes");
}

// Who writes each name the batch writes, so that no two inputs write one.
class WrittenNames {
 public:
  Status claim(const std::string& name, const std::string& input) {
    auto [claimed, isNew] = writers_.emplace(comparableFileName(name), input);
    if (isNew) return Status::OK();
    return Status::Error(quoted(claimed->second) + " and " + quoted(input) + " would both write " +
                         quoted(name));
  }

 private:
  std::map<std::string, std::string> writers_;  // comparable name -> input
};

}  // namespace

std::string outputNameOf(std::string_view input) {
  std::string_view name = baseNameOf(input);
  return std::string(withoutSuffix(withoutSuffix(name, ".gz"), ".fz"));
}

Status planBatch(Files& files, const BatchRequest& request, std::vector<BatchItem>* items) {
  items->clear();
  items->reserve(request.inputs.size());
  WrittenNames written;
  for (const std::string& input : request.inputs) {
    const std::string name = outputNameOf(input);
    if (name.empty()) return Status::Error("no output name can be made of " + quoted(input));
    BatchItem item{input, joined(request.outputDirectory, name),
                   joined(request.outputDirectory, name + ".log")};
    for (const std::string* path : {&item.input, &item.output, &item.log}) {
      Status fits = checkLength(*path);
      if (!fits.ok()) return fits;
    }
    Status claimed = written.claim(item.output, input);
    if (claimed.ok()) claimed = written.claim(item.log, input);
    if (!claimed.ok()) return claimed;
    items->push_back(std::move(item));
  }

  Status made = files.makeDirectory(request.outputDirectory);
  if (!made.ok()) {
    return Status::Error("cannot make the output directory " + quoted(request.outputDirectory) +
                         ": " + made.message());
  }

  // The inputs by identity: a link, or another spelling of a name, reaches
  // an input just the same. Outputs are renamed into place, which would
  // replace such an input rather than write through it: lost all the same.
  std::map<FileIdentity, const std::string*> inputs;
  for (BatchItem& item : *items) {
    std::optional<FoundFile> found;
    // An input that cannot be looked at fails its own conversion later.
    if (files.lookUp(item.input, &found).ok() && found) {
      inputs.emplace(found->identity, &item.input);
      item.inputBytes = found->bytes;
    }
  }
  for (BatchItem& item : *items) {
    for (const std::string* path : {&item.output, &item.log}) {
      std::optional<FoundFile> found;
      Status looked = files.lookUp(*path, &found);
      if (!looked.ok())
        return Status::Error("cannot look at " + quoted(*path) + ": " + looked.message());
      if (!found) continue;
      if (auto reader = inputs.find(found->identity); reader != inputs.end()) {
        return Status::Error(quoted(*path) + " is the input " + quoted(*reader->second) +
                             ": it would be overwritten");
      }
    }
    item.skipped =
        request.keepExistingOutputs && isFinishedConversion(files, item.output, item.log);
  }
  return Status::OK();
}

}  // namespace fitsfloat
