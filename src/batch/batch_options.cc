#include "batch/batch_options.h"

#include <getopt.h>

#include <charconv>

namespace fitsfloat {
namespace {

// More workers than this only add processes that wait.
constexpr int kMaxJobs = 256;

bool readJobs(const char* text, int* jobs) {
  const char* end = text + std::char_traits<char>::length(text);
  auto [rest, error] = std::from_chars(text, end, *jobs);
  return error == std::errc() && rest == end && *jobs >= 1 && *jobs <= kMaxJobs;
}

}  // namespace

std::string usageText() {
  return "Usage: fitsfloat-batch -o DIR [-j N] [-n] [-q] [--sync] FILE...\n"
         "Converts each FITS FILE into DIR/NAME, an image of 32-bit floats scaled by\n"
         "BSCALE and BZERO, with its log in DIR/NAME.log; NAME is FILE's name without\n"
         "a trailing .gz or .fz. Each output and log appears only whole, the log last.\n"
         "\n"
         "  -o, --output-dir=DIR  write the outputs and logs into DIR, made if missing\n"
         "  -j, --jobs=N          convert N files at once (default: the processors)\n"
         "  -n, --no-clobber      skip a file whose output and log exist already and whose\n"
         "                        log tells of a conversion that ended well\n"
         "  -q, --quiet           show no progress and no summary\n"
         "      --sync            put each output and log on the disk before its name\n"
         "                        appears, for a machine that may go down\n"
         "      --help            show this help and exit\n"
         "      --version         show the version and exit\n"
         "\n"
         "Exit status: 0 when every file was converted, 1 when any failed, 2 for a\n"
         "wrong command line, 130 when interrupted.\n";
}

CommandLine readCommandLine(const std::vector<std::string>& arguments, BatchOptions* options,
                            std::string* error) {
  *options = BatchOptions();
  enum { kHelpOption = 1000, kVersionOption, kSyncOption };
  static const option kLongOptions[] = {
      {"output-dir", required_argument, nullptr, 'o'},
      {"jobs", required_argument, nullptr, 'j'},
      {"no-clobber", no_argument, nullptr, 'n'},
      {"quiet", no_argument, nullptr, 'q'},
      {"sync", no_argument, nullptr, kSyncOption},
      {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  std::vector<char*> argv;
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // getopt keeps its place in globals: a fresh start for every reading, and
  // the messages are this function's own.
  optind = 0;
  opterr = 0;
  bool outputGiven = false;
  for (;;) {
    const int option = getopt_long(argc, argv.data(), ":o:j:nq", kLongOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'o':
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
      case kSyncOption:
        options->sync = true;
        break;
      case kHelpOption:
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
  if (options->request.inputs.empty()) {
    *error = "no FITS file to convert";
    return CommandLine::kWrong;
  }
  return CommandLine::kRun;
}

}  // namespace fitsfloat
