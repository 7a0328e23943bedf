/*
 * Turns an argument vector into filled-in options and a verdict: run, show help, show the version,
 * or refuse with a sentence for the user. A single loop over getopt_long stores each option as it
 * is met and returns at the first one that is wrong. Rules that join several options wait until
 * the loop has ended, so the order in which options are given does not matter to them. The numbers
 * in option values go through two strict parsers that accept a value only when the whole text is
 * used up.
 */
#include "batch/batch_options.h"

#include <getopt.h>

#include <charconv>

namespace fitsfloat {
namespace {

// More workers than this only add processes that wait.
constexpr int kMaxJobs = 256;

// from_chars skips no spaces and takes no plus sign, so " 4" and "+4" fail. A number out of range,
// such as 300, is already stored in *jobs when this returns false, so a caller must not use *jobs
// then.
bool readJobs(const char* text, int* jobs) {
  const char* end = text + std::char_traits<char>::length(text);
  auto [rest, error] = std::from_chars(text, end, *jobs);
  // rest == end refuses trailing text: "8x" parses as 8 but stops at the x.
  return error == std::errc() && rest == end && *jobs >= 1 && *jobs <= kMaxJobs;
}

// "K/N", as a scheduler numbers the tasks of an array: K from 0 to N - 1.
bool readShare(std::string_view text, size_t* index, size_t* count) {
  // The first slash divides the text, so "1/2/3" leaves "2/3" for the count, which stops at the
  // second slash and is refused.
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const char* end = text.data() + text.size();
  auto [indexEnd, indexError] = std::from_chars(text.data(), text.data() + slash, *index);
  auto [countEnd, countError] = std::from_chars(text.data() + slash + 1, end, *count);
  // "2/8" passes, "8/8" does not. The comparison comes last, when both numbers are known to have
  // been read, and it also refuses a count of 0, since no index is below it. An empty side, as in
  // "/4", is an error of from_chars.
  return indexError == std::errc() && indexEnd == text.data() + slash &&
         countError == std::errc() && countEnd == end && *index < *count;
}

}  // namespace

// Written by hand beside the option table and the short option string below: an option added or
// changed there needs its line here too.
std::string usageText() {
  return "Usage: fitsfloat-batch -o DIR [-j N] [-n] [-q] [-p] [--sync] [--share=K/N]\n"
         "                       [--files-from=LIST [-0]] [FILE...]\n"
         "Converts each FITS FILE into DIR/NAME, an image of 32-bit floats scaled by\n"
         "BSCALE and BZERO, with its log in DIR/NAME.log; NAME is FILE's name without\n"
         "a trailing .gz or .fz. Each output and log appears only whole, the log last.\n"
         "\n"
         "  -o, --output-dir=DIR   write the outputs and logs into DIR, made if missing\n"
         "  -j, --jobs=N           convert N files at once (default: the processors)\n"
         "  -n, --no-clobber       skip a file whose output and log exist already and\n"
         "                         whose log tells of a conversion that ended well\n"
         "  -q, --quiet            show no progress and no summary\n"
         "  -p, --parents          keep FILE's folders: DIR/night1/m31.fits for\n"
         "                         night1/m31.fits (a leading / or drive is dropped)\n"
         "      --files-from=LIST  read more FILEs from LIST, one a line, after those\n"
         "                         of the command line; - for standard input\n"
         "  -0, --null             names in LIST end in NUL, as find -print0 writes\n"
         "      --share=K/N        convert entries K, K+N, K+2N, ... of all FILEs (K\n"
         "                         from 0): task K of N tasks of a job array\n"
         "      --sync             put each output and log on the disk before its name\n"
         "                         appears, for a machine that may go down\n"
         "      --help             show this help and exit\n"
         "      --version          show the version and exit\n"
         "\n"
         "Every refusal is decided on the whole list, alike in every task.\n"
         "\n"
         "Exit status: 0 when every file was converted, 1 when any failed, 2 for a\n"
         "wrong command line, 130 when interrupted.\n";
}

// Whatever *options held is dropped first. After any result but kRun it may be filled only in
// part, and *error is set for kWrong alone. getopt's state is global, so two threads must not be
// in here at once.
CommandLine readCommandLine(const std::vector<std::string>& arguments, BatchOptions* options,
                            std::string* error) {
  *options = BatchOptions();
  // These start above every character value, so an option without a short letter cannot be
  // mistaken for one that has it in the switch below.
  enum { kHelpOption = 1000, kVersionOption, kFilesFromOption, kShareOption, kSyncOption };
  // With a null flag getopt_long returns the last field, so "--jobs=4" and "-j 4" reach the same
  // case. It also takes an unambiguous beginning, such as "--par" for --parents, which a new name
  // here can make ambiguous. The row of zeros ends the table.
  static const option kLongOptions[] = {
      {"output-dir", required_argument, nullptr, 'o'},
      {"jobs", required_argument, nullptr, 'j'},
      {"no-clobber", no_argument, nullptr, 'n'},
      {"quiet", no_argument, nullptr, 'q'},
      {"parents", no_argument, nullptr, 'p'},
      {"files-from", required_argument, nullptr, kFilesFromOption},
      {"null", no_argument, nullptr, '0'},
      {"share", required_argument, nullptr, kShareOption},
      {"sync", no_argument, nullptr, kSyncOption},
      {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  // getopt_long wants writable char pointers and reorders them, so it works on copies and
  // `arguments` stays as it was. The pointers, and optarg with them, point into `copies`, which
  // must not change or go away while they are in use.
  std::vector<char*> argv;
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Counted from `copies`, so the closing null pointer is left out, as in main.
  const int argc = static_cast<int>(copies.size());

  // getopt keeps its place in globals: a fresh start for every reading, and
  // the messages are this function's own.
  optind = 0;
  opterr = 0;
  bool outputGiven = false;
  for (;;) {
    // The leading colon makes a missing value come back as ':' rather than '?', which keeps "-j"
    // as the last word apart from an unknown letter, handled under default.
    const int option = getopt_long(argc, argv.data(), ":o:j:nqp0", kLongOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'o':
        // Given again, -o replaces the earlier directory.
        options->request.outputDirectory = optarg;
        outputGiven = true;
        break;
      case 'j':
        if (!readJobs(optarg, &options->jobs)) {
          *error = "-j takes a number of files from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                   optarg + "'";
          return CommandLine::kWrong;
        }
        break;
      case 'n':
        options->request.keepExistingOutputs = true;
        break;
      case 'q':
        options->quiet = true;
        break;
      case 'p':
        options->request.parents = true;
        break;
      case '0':
        options->listNulSeparated = true;
        break;
      case kFilesFromOption:
        // A second list is refused rather than put in place of the first, whose names would
        // otherwise be dropped without a word.
        if (options->listGiven) {
          *error = "--files-from is given twice: give one list";
          return CommandLine::kWrong;
        }
        options->listGiven = true;
        options->listFile = optarg;
        break;
      case kShareOption:
        if (!readShare(optarg, &options->request.shareIndex, &options->request.shareCount)) {
          *error = "--share takes K/N, task K of N numbered from 0 (0 <= K < N), not '" +
                   std::string(optarg) + "'";
          return CommandLine::kWrong;
        }
        break;
      case kSyncOption:
        options->sync = true;
        break;
      case kHelpOption:
        // Returns before the checks after the loop, so --help needs neither -o nor a file. A wrong
        // option ahead of it has already been refused.
        return CommandLine::kHelp;
      case kVersionOption:
        return CommandLine::kVersion;
      case ':':
        *error = "option -" + std::string(1, static_cast<char>(optopt)) + " needs a value";
        return CommandLine::kWrong;
      default:
        // A long option getopt does not know leaves optopt 0; the argument
        // it was in is the last one read.
        *error = optopt != 0 ? "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'"
                             : "unknown option '" + std::string(argv[optind - 1]) + "'";
        return CommandLine::kWrong;
    }
  }
  if (!outputGiven || options->request.outputDirectory.empty()) {
    *error = "no output directory: give one with -o DIR";
    return CommandLine::kWrong;
  }
  // getopt has moved the options before the files.
  for (int i = optind; i < argc; ++i) options->request.inputs.push_back(argv[i]);
  // Checked only now because -0 may stand before --files-from.
  if (options->listNulSeparated && !options->listGiven) {
    *error = "-0 tells how the names of a list end: give the list with --files-from";
    return CommandLine::kWrong;
  }
  // "--files-from=" counts as given, with an empty value.
  if (options->listGiven && options->listFile.empty()) {
    *error = "--files-from needs a file name, or - for standard input";
    return CommandLine::kWrong;
  }
  // A list may name the files instead; whether it names any is known once
  // it is read.
  if (options->request.inputs.empty() && !options->listGiven) {
    *error = "no FITS file to convert";
    return CommandLine::kWrong;
  }
  return CommandLine::kRun;
}

}  // namespace fitsfloat
