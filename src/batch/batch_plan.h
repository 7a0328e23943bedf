// What a run of many conversions will do, settled before any of them starts:
// the list of names (given, or read from a list), the task's share of it,
// each input's output and log in the output directory, which inputs are
// skipped, and the refusals that keep a batch from overwriting what it reads
// or writing one file twice.
#ifndef FITSFLOAT_BATCH_PLAN_H_
#define FITSFLOAT_BATCH_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/files.h"

namespace fitsfloat {

// One conversion of a batch: the same pair of names, and the same log, as a
// single run given them.
struct BatchItem {
  std::string input;         // as given
  std::string output;        // DIR/NAME
  std::string log;           // DIR/NAME.log
  uint64_t inputBytes = 0;   // the input's length when planned, for progress; 0 unasked
  bool skipped = false;      // its output and log hold a finished conversion, to be kept
  bool logWasThere = false;  // a file had the log's name when planned
};

struct BatchRequest {
  std::string outputDirectory;
  std::vector<std::string> inputs;   // the whole list, of every share
  bool keepExistingOutputs = false;  // skip an input whose conversion is there, finished
  bool parents = false;              // keep the input's folders under DIR (-p)
  // This task converts the entries shareIndex, shareIndex + shareCount, ...
  // of `inputs`; 0 <= shareIndex < shareCount.
  size_t shareIndex = 0;
  size_t shareCount = 1;
  bool measureInputs = false;  // look up each input's length, for progress
};

// The name of the output of `input` in the output directory: its last part
// without a trailing ".gz" (the output is never compressed), then without a
// trailing ".fz" (a tile-compressed image is written whole). Empty when
// nothing is left, as of "night/" or ".gz".
std::string outputNameOf(std::string_view input);

// The output's name under the output directory with -p: outputNameOf(input)
// behind the folders of `input`, its root ("/", or "C:\" on Windows) left
// out and its empty and "." parts dropped, joined by '/'. Empty when
// outputNameOf is.
std::string outputPathOf(std::string_view input);

// `name` as it can be shown on a line of its own: a byte below 0x20, 0x7F
// and '\' written as ls -b writes them ("\n", "\t", "\\", "\033").
std::string escapedName(std::string_view name);

// Plans one item for each entry of the task's share, in order, and makes
// the output directory when it is missing (with -p, the folders of the
// share's outputs too). Fails, with the reason a user is to read, and having
// written nothing but the directory, when an output name cannot be made or
// is too long, when a name holds a control character or with -p would lead
// out of the output directory, when two entries would write one file (an
// output or a log), or when an output or a log is one of the inputs.
//
// The file system is asked little, each question a round trip to a network
// file system's server: a listing of each output folder tells which outputs
// and logs are there; only those are looked at, and the inputs only when any
// is (one could be an input) or when asked to measure them.
//
// Every task of a shared list decides alike: every refusal made from names
// alone is decided over the whole list, and the file system is asked only
// about the task's own entries (see the .cc file).
Status planBatch(Files& files, const BatchRequest& request, std::vector<BatchItem>* items);

// Reads up to n bytes into `buffer`, setting *got to the count: 0 at the
// end. As readStandardInput, or a file read in turn.
using ReadSome = std::function<Status(char* buffer, size_t n, size_t* got)>;

// Appends to *names each name that `read` gives until its end, names ending
// at `separator` ('\n', or '\0' for a list made with find -print0). The
// last name need not end in one; empty names (blank lines) are skipped. On
// failure *names holds the names read before it.
Status readNameList(const ReadSome& read, char separator, std::vector<std::string>* names);

}  // namespace fitsfloat

#endif  // FITSFLOAT_BATCH_PLAN_H_
