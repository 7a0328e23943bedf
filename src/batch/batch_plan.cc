#include "batch/batch_plan.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "batch/finished_conversion.h"
#include "platform/file_name.h"

namespace fitsfloat {
namespace {

std::string quoted(std::string_view name) { return std::string("'").append(name).append("'"); }

// A name in a folder as the file system compares them: the folder, then the
// name, which a NUL byte (in no name) keeps apart.
std::string entryKey(std::string_view folder, std::string_view name) {
  return comparableFileName(folder) + '\0' + comparableFileName(name);
}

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

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool holdsControl(std::string_view name) {
  return std::any_of(name.begin(), name.end(), isControl);
}

// Calls `part` with each part of `path` between separators, empty ones
// included, its root left out.
template <typename Part>
void forEachPart(std::string_view path, Part part) {
  path.remove_prefix(rootLengthOf(path));
  for (size_t start = 0;;) {
    size_t end = start;
    while (end < path.size() && !isPathSeparator(path[end])) ++end;
    part(path.substr(start, end - start));
    if (end == path.size()) return;
    start = end + 1;
  }
}

bool leadsUp(std::string_view input) {
  bool up = false;
  forEachPart(input, [&](std::string_view part) { up = up || part == ".."; });
  return up;
}

// A name that the file layer would cut short reaches another file: a batch
// refuses it rather than write there.
Status checkLength(std::string_view name) {
  if (name.size() <= kFileNameLimit) return Status::OK();
  return Status::Error(quoted(name) + " is longer than " + std::to_string(kFileNameLimit) +
                       " bytes");
}

std::string relativeOutput(const BatchRequest& request, std::string_view input) {
  return request.parents ? outputPathOf(input) : outputNameOf(input);
}

// What an entry writes, by its place in the order in which the names are
// claimed: the output of entry i is 2i, its log 2i + 1.
std::string writtenName(const BatchRequest& request, uint64_t position) {
  const std::string name = relativeOutput(request, request.inputs[position / 2]);
  return joined(request.outputDirectory, position % 2 == 0 ? name : name + ".log");
}

// The checks of one entry on its names alone, in the order a user meets
// them. Sets *output and *log when it passes.
Status checkEntry(const BatchRequest& request, const std::string& input, std::string* output,
                  std::string* log) {
  // A name that breaks the line its log tells it on would forge lines there:
  // an "ERROR: " line that -n and grep take for a failure.
  if (holdsControl(input)) {
    return Status::Error("the name '" + escapedName(input) + "' holds a control character");
  }
  const std::string name = relativeOutput(request, input);
  // A ".." among the folders kept, or made of a name such as "...gz", would
  // take the output out of the directory.
  if (request.parents && leadsUp(name)) {
    return Status::Error(
        quoted(input) + ": with -p its output " + quoted(joined(request.outputDirectory, name)) +
        " has a '..' part, which may lead out of " + quoted(request.outputDirectory));
  }
  if (name.empty()) return Status::Error("no output name can be made of " + quoted(input));
  output->assign(request.outputDirectory);
  if (!output->empty() && !isPathSeparator(output->back())) *output += '/';
  output->append(name);
  log->assign(*output).append(".log");
  for (std::string_view path :
       {std::string_view(input), std::string_view(*output), std::string_view(*log)}) {
    Status fits = checkLength(path);
    if (!fits.ok()) return fits;
  }
  return Status::OK();
}

// A name's hash, in the form in which the file system compares names, with
// where it was met; sorted, equal names come together in the order met.
struct Sighting {
  size_t hash;
  uint64_t position;
  auto operator<=>(const Sighting&) const = default;
};

// Sets *form to `path` spelled without its empty and "." parts:
// "./out//a.fits" reaches what "out/a.fits" reaches. A ".." stays, since a
// link before it decides where it leads. *form's room is used again.
void lexicalForm(std::string_view path, std::string* form) {
  form->assign(path.substr(0, rootLengthOf(path)));
  forEachPart(path, [&](std::string_view part) {
    if (part.empty() || part == ".") return;
    if (!form->empty() && !isPathSeparator(form->back())) *form += '/';
    form->append(part);
  });
}

// With shares, the look-ups of planBatch see only the task's own entries:
// an output named as another task's input would pass them in both tasks.
// Found here from the names, every task finds it alike.
Status checkOutputsByName(const BatchRequest& request) {
  std::string directory;
  lexicalForm(request.outputDirectory, &directory);
  directory = comparableFileName(directory);
  std::string prefix = directory;
  if (!prefix.empty() && !isPathSeparator(prefix.back())) prefix += '/';
  // Only an input in the directory can be written there, and most lists
  // name none: by its name there, the first entry that names it. The
  // directory itself is named "" there, as the output "." writes it.
  std::map<std::string, size_t> inside;
  std::string form;
  for (size_t i = 0; i < request.inputs.size(); ++i) {
    lexicalForm(request.inputs[i], &form);
    if (form.size() < prefix.size()) {
      if (comparableFileName(form) == directory) inside.emplace("", i);
      continue;
    }
    if (comparableFileName(std::string_view(form).substr(0, prefix.size())) != prefix) continue;
    inside.emplace(comparableFileName(std::string_view(form).substr(prefix.size())), i);
  }
  if (inside.empty()) return Status::OK();
  for (uint64_t position = 0; position < 2 * request.inputs.size(); ++position) {
    const std::string name = relativeOutput(request, request.inputs[position / 2]);
    lexicalForm(position % 2 == 0 ? name : name + ".log", &form);
    if (auto input = inside.find(comparableFileName(form)); input != inside.end()) {
      return Status::Error(quoted(writtenName(request, position)) + " is the input " +
                           quoted(request.inputs[input->second]) + ": it would be overwritten");
    }
  }
  return Status::OK();
}

// The refusals made from names alone, over the whole list: the first that
// the entries met in order would meet, each entry checked, then its output
// and its log claimed.
Status checkNames(const BatchRequest& request) {
  if (holdsControl(request.outputDirectory)) {
    return Status::Error("the output directory '" + escapedName(request.outputDirectory) +
                         "' holds a control character");
  }
  Status entryRefused = Status::OK();
  std::vector<Sighting> claims;
  claims.reserve(2 * request.inputs.size());
  std::string output, log;
  for (size_t i = 0; i < request.inputs.size(); ++i) {
    entryRefused = checkEntry(request, request.inputs[i], &output, &log);
    if (!entryRefused.ok()) break;
    // The log's comparable name is the output's with ".log": one copy for
    // both.
    std::string comparable = comparableFileName(output);
    claims.push_back({std::hash<std::string>{}(comparable), 2 * i});
    comparable.append(".log");
    claims.push_back({std::hash<std::string>{}(comparable), 2 * i + 1});
  }
  // The first claim of a name claimed before, found among the claims of
  // equal hash; a claim after a refused entry is never made.
  std::sort(claims.begin(), claims.end());
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  uint64_t refused = kNone, claimedFirst = kNone;
  for (size_t first = 0, end = 0; first < claims.size(); first = end) {
    end = first + 1;
    while (end < claims.size() && claims[end].hash == claims[first].hash) ++end;
    if (end - first == 1) continue;
    std::map<std::string, uint64_t> claimers;  // comparable name -> first claim
    for (size_t k = first; k < end; ++k) {
      const uint64_t position = claims[k].position;
      auto [claimer, isNew] =
          claimers.emplace(comparableFileName(writtenName(request, position)), position);
      if (isNew) continue;
      if (position < refused) {
        refused = position;
        claimedFirst = claimer->second;
      }
      break;
    }
  }
  if (refused != kNone) {
    return Status::Error(quoted(request.inputs[claimedFirst / 2]) + " and " +
                         quoted(request.inputs[refused / 2]) + " would both write " +
                         quoted(writtenName(request, refused)));
  }
  if (!entryRefused.ok()) return entryRefused;
  if (request.shareCount > 1) return checkOutputsByName(request);
  return Status::OK();
}

}  // namespace

std::string outputNameOf(std::string_view input) {
  std::string_view name = baseNameOf(input);
  return std::string(withoutSuffix(withoutSuffix(name, ".gz"), ".fz"));
}

std::string outputPathOf(std::string_view input) {
  // As cp --parents: an absolute name is taken as relative to the root.
  input.remove_prefix(rootLengthOf(input));
  std::string path;
  const std::string name = outputNameOf(input);
  if (name.empty()) return name;
  forEachPart(parentOf(input), [&](std::string_view part) {
    if (part.empty() || part == ".") return;
    path.append(part).append("/");
  });
  return path.append(name);
}

std::string escapedName(std::string_view name) {
  static const char kLetters[] = "abtnvfr";  // \a (7) .. \r (13)
  std::string escaped;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (byte >= 7 && byte <= 13) {
      escaped.append(1, '\\').append(1, kLetters[byte - 7]);
    } else if (isControl(c)) {
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7))};
      escaped.append(octal, sizeof octal);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

Status planBatch(Files& files, const BatchRequest& request, std::vector<BatchItem>* items) {
  items->clear();
  Status named = checkNames(request);
  if (!named.ok()) return named;
  const size_t step = std::max<size_t>(1, request.shareCount);
  if (request.shareIndex < request.inputs.size()) {
    items->reserve((request.inputs.size() - request.shareIndex + step - 1) / step);
  }
  for (size_t i = request.shareIndex; i < request.inputs.size(); i += step) {
    const std::string& input = request.inputs[i];
    const std::string name = relativeOutput(request, input);
    items->push_back(BatchItem{input, joined(request.outputDirectory, name),
                               joined(request.outputDirectory, name + ".log")});
  }

  Status made = files.makeDirectory(request.outputDirectory);
  if (!made.ok()) {
    return Status::Error("cannot make the output directory " + quoted(request.outputDirectory) +
                         ": " + made.message());
  }

  // Which outputs and logs are there: a listing of each output folder, a
  // call or a few, rather than a look-up of each name. A folder that is not
  // there (one of -p, made below) holds nothing; one that is there and
  // cannot be listed has its names looked up.
  std::map<std::string, bool> folders;  // each output folder: whether it was listed
  std::set<std::string> there;          // what the listings hold: entryKey()
  std::vector<std::string> names;
  for (const BatchItem& item : *items) {
    const std::string folder = directoryOf(item.output);
    if (folders.count(folder) != 0) continue;
    bool listed = files.listDirectory(folder, &names).ok();
    std::optional<FoundFile> found;
    if (!listed && files.lookUp(folder, &found).ok() && !found) {
      listed = true;
      names.clear();
    }
    folders[folder] = listed;
    for (const std::string& name : names) there.insert(entryKey(folder, name));
  }
  std::vector<bool> outputThere(items->size()), logThere(items->size());
  bool anyThere = false;
  for (size_t i = 0; i < items->size(); ++i) {
    const BatchItem& item = (*items)[i];
    for (const std::string* path : {&item.output, &item.log}) {
      const std::string folder = directoryOf(*path);
      bool found = false;
      if (folders.at(folder)) {
        found = there.count(entryKey(folder, baseNameOf(*path))) != 0;
      } else {
        std::optional<FoundFile> file;
        Status looked = files.lookUp(*path, &file);
        if (!looked.ok()) {
          return Status::Error("cannot look at " + quoted(*path) + ": " + looked.message());
        }
        found = file.has_value();
      }
      (path == &item.output ? outputThere : logThere)[i] = found;
      anyThere = anyThere || found;
    }
  }

  // The inputs by identity: a link, or another spelling of a name, reaches
  // an input just the same. Only the task's own entries are looked up: on a
  // parallel file system a look-up of every entry of a long list, by every
  // task, would cost more than the task's conversions. The tasks still
  // refuse alike: whatever the names can tell (a file written twice, an
  // output named as any entry's input, in any spelling that differs only by
  // "." and doubled separators) checkNames has refused in every task, from
  // the whole list. What is left to a look-up is an output that reaches an
  // input through a link, or by a spelling the names do not show (absolute
  // against relative, a ".."): found among a task's own entries as in a
  // batch of those alone, and not across two tasks' shares. Only an output
  // or a log that is there can be an input.
  // Outputs are renamed into place, which would replace such an input
  // rather than write through it: lost all the same.
  std::map<FileIdentity, const std::string*> inputs;
  if (anyThere || request.measureInputs) {
    for (BatchItem& item : *items) {
      std::optional<FoundFile> found;
      // An input that cannot be looked at fails its own conversion later.
      if (files.lookUp(item.input, &found).ok() && found) {
        inputs.emplace(found->identity, &item.input);
        item.inputBytes = found->bytes;
      }
    }
  }
  for (size_t i = 0; i < items->size(); ++i) {
    BatchItem& item = (*items)[i];
    for (const std::string* path : {&item.output, &item.log}) {
      if (!(path == &item.output ? outputThere : logThere)[i]) continue;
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
    item.logWasThere = logThere[i];
    item.skipped = request.keepExistingOutputs && outputThere[i] && logThere[i] &&
                   isFinishedConversion(files, item.output, item.log);
  }

  if (request.parents) {
    std::string_view lastFolder;
    for (const BatchItem& item : *items) {
      const std::string_view folder = parentOf(item.output);
      if (folder == lastFolder) continue;
      // Not a refusal: a folder that cannot be made fails the conversions
      // that write into it, each with its reason, as any other output that
      // cannot be opened.
      (void)files.makeDirectory(folder);
      lastFolder = folder;
    }
  }

  return Status::OK();
}

Status readNameList(const ReadSome& read, char separator, std::vector<std::string>* names) {
  std::string buffer(1 << 16, '\0');
  std::string partial;  // a name cut by the end of a read
  for (;;) {
    size_t got = 0;
    Status status = read(buffer.data(), buffer.size(), &got);
    if (!status.ok()) return status;
    if (got == 0) break;
    std::string_view chunk(buffer.data(), got);
    for (;;) {
      const size_t end = chunk.find(separator);
      if (end == std::string_view::npos) {
        partial.append(chunk);
        break;
      }
      if (partial.empty()) {
        if (end > 0) names->emplace_back(chunk.substr(0, end));
      } else {
        names->push_back(partial.append(chunk.substr(0, end)));
        partial.clear();
      }
      chunk.remove_prefix(end + 1);
    }
  }
  if (!partial.empty()) names->push_back(std::move(partial));
  return Status::OK();
}

}  // namespace fitsfloat
