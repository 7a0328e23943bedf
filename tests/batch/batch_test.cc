// The parts of the program for many files that decide before anything runs,
// and what it tells: the command line, the plan, the progress and summary.
#include <gtest/gtest.h>

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "batch/batch_progress.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

// One options object and one error string serve all the reads below, so a read must also reset
// whatever an earlier one set.
TEST(BatchCommandLine, ReadsOptionsAsGetoptDoes) {
  BatchOptions options;
  std::string error;
  // In the cluster -qnj3, q and n take no value and j takes the rest, 3. Names may stand between
  // options, and after -- even -c.fits is a name.
  ASSERT_EQ(readCommandLine({"fitsfloat-batch", "a.fits", "-qnj3", "--output-dir=out", "b.fits",
                             "--sync", "--", "-c.fits"},
                            &options, &error),
            CommandLine::kRun)
      << error;
  EXPECT_EQ(options.request.outputDirectory, "out");
  EXPECT_EQ(options.request.inputs, (std::vector<std::string>{"a.fits", "b.fits", "-c.fits"}));
  EXPECT_EQ(options.jobs, 3);
  EXPECT_TRUE(options.quiet);
  EXPECT_TRUE(options.request.keepExistingOutputs);
  EXPECT_TRUE(options.sync);

  // Read again from the start: getopt's place is not carried over.
  ASSERT_EQ(readCommandLine({"fitsfloat-batch", "-o", "x", "--jobs", "2", "f"}, &options, &error),
            CommandLine::kRun);
  EXPECT_EQ(options.jobs, 2);
  EXPECT_FALSE(options.quiet);
  EXPECT_FALSE(options.sync);
  // Help is answered before the trailing -o is found to lack its value, which is an error in the
  // table below.
  EXPECT_EQ(readCommandLine({"fitsfloat-batch", "--help", "-o"}, &options, &error),
            CommandLine::kHelp);
  EXPECT_EQ(readCommandLine({"fitsfloat-batch", "--version"}, &options, &error),
            CommandLine::kVersion);

  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } wrong[] = {
      {{"fitsfloat-batch", "a.fits"}, "no output directory: give one with -o DIR"},
      {{"fitsfloat-batch", "-o", "out"}, "no FITS file to convert"},
      {{"fitsfloat-batch", "a.fits", "-o"}, "option -o needs a value"},
      {{"fitsfloat-batch", "-j", "257", "-o", "out", "a"},
       "-j takes a number of files from 1 to 256, not '257'"},
      {{"fitsfloat-batch", "-j2x", "-o", "out", "a"},
       "-j takes a number of files from 1 to 256, not '2x'"},
      {{"fitsfloat-batch", "-x", "-o", "out", "a"}, "unknown option '-x'"},
      {{"fitsfloat-batch", "--jobs-max=3", "-o", "out", "a"}, "unknown option '--jobs-max=3'"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(readCommandLine(c.arguments, &options, &error), CommandLine::kWrong);
    EXPECT_EQ(error, c.error);
  }
}

TEST(BatchPlan, OutputsAreNamedAfterTheInputsWithoutTheirCompression) {
  // The folder goes first, then .gz, then .fz: /data/x.fits.fz.gz becomes x.fits. Only endings in
  // lower case count, and an empty result means that no name can be made.
  const std::pair<const char*, const char*> names[] = {
      {"m31.fits", "m31.fits"},
      {"night/m31.fits.gz", "m31.fits"},
      {"x.fits.fz", "x.fits"},
      {"/data/x.fits.fz.gz", "x.fits"},
      {"x.gz.fits", "x.gz.fits"},
      {"x.fits.GZ", "x.fits.GZ"},
      {".gz", ""},
      {"dir/", ""},
  };
  for (const auto& [input, output] : names) EXPECT_EQ(outputNameOf(input), output) << input;
}

TEST(BatchPlan, PlansEachInputAndSkipsOnlyWhatIsAskedTo) {
  MemoryFiles files;
  files.put("a.fits", std::string(2880, ' '));
  files.put("b.fits.gz", "gz");
  // A finished conversion from before: whole blocks, and a log that says so.
  files.put("out/a.fits", std::string(2880, 'c'));
  files.put("out/a.fits.log",
            "INPUT FILE:   a.fits\r\nOUTPUT FILE:  out/a.fits\r\n\r\nOUTPUT FILE HEADER:\r\n\r\n");
  std::vector<BatchItem> items;
  // The third value is keepExistingOutputs; the fields left out keep their defaults, one share of
  // the whole list and no parents.
  ASSERT_TRUE(planBatch(files, {"out", {"a.fits", "b.fits.gz"}, true}, &items).ok());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].output, "out/a.fits");
  EXPECT_EQ(items[0].log, "out/a.fits.log");
  EXPECT_EQ(items[0].inputBytes, 2880u);
  EXPECT_TRUE(items[0].skipped);
  EXPECT_EQ(items[1].output, "out/b.fits");
  // Keeping existing outputs skips nothing here, as out/b.fits does not exist yet.
  EXPECT_FALSE(items[1].skipped);
  EXPECT_TRUE(files.isDirectory("out"));

  // The slash that ends the directory is not doubled in the output's name. The vector still holds
  // the first plan, whose first item was skipped, so a plan must replace the items and not append
  // to them.
  ASSERT_TRUE(planBatch(files, {"out/", {"a.fits"}, false}, &items).ok());
  EXPECT_EQ(items[0].output, "out/a.fits");
  EXPECT_FALSE(items[0].skipped);

  // The output alone has 250 + 1 + 6 = 257 bytes, and its log has four more.
  Status tooLong = planBatch(files, {std::string(250, 'd'), {"a.fits"}, false}, &items);
  EXPECT_NE(tooLong.message().find("is longer than 255 bytes"), std::string::npos);
}

TEST(BatchProgress, TellsCountsBytesRateAndTimeLeft) {
  BatchTally tally;
  tally.files = 300;
  tally.bytes = 300 * 1048576;
  // With no time elapsed there is no rate to divide by, so rate and time left are omitted, as is a
  // failure count of zero.
  EXPECT_EQ(progressLine(tally, 0.0), "0/300 files, 0.0 of 300.0 MiB");
  tally.converted = 99;
  tally.failed = 1;
  tally.bytesDone = 100 * 1048576;
  // Failed files count as done: 99 + 1 = 100. 100 MiB in 2 s is 50 MiB/s, which leaves 4 s for the
  // other 200 MiB.
  EXPECT_EQ(progressLine(tally, 2.0),
            "100/300 files, 100.0 of 300.0 MiB, 50.0 MiB/s, 0:04 left, 1 failed");
  tally.bytesDone = 1048576;
  // The time left comes from the unrounded rate: 1 MiB in 40 s is 0.025 MiB/s, shown as 0.0, and
  // 299 / 0.025 = 11960 s, or 3:19:20.
  EXPECT_EQ(progressLine(tally, 40.0),
            "100/300 files, 1.0 of 300.0 MiB, 0.0 MiB/s, 3:19:20 left, 1 failed");

  // Skipped and unconverted files are named only when there are some.
  EXPECT_EQ(summaryLine(tally), "99 converted, 1 failed");
  tally.skipped = 5;
  tally.notConverted = 12;
  EXPECT_EQ(summaryLine(tally),
            "99 converted, 1 failed, 5 skipped, 12 not converted (interrupted)");
}

}  // namespace
}  // namespace fitsfloat
