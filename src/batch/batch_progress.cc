/*
 * Turns the counts of a BatchTally into text, keeping no state of its own: the caller updates the
 * tally, passes the seconds elapsed and does the drawing.
 */
#include "batch/batch_progress.h"

#include <cinttypes>
#include <cstdio>

namespace fitsfloat {
namespace {

std::string mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string duration(double seconds) {
  // Rounded before it is split, so that a carry reaches the minutes: 59.6 becomes 60 and reads
  // "1:00", not "0:60".
  const auto whole = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", whole / 3600,
                  static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(whole / 60),
                  static_cast<int>(whole % 60));
  }
  return text;
}

}  // namespace

std::string progressLine(const BatchTally& tally, double seconds) {
  // Failed files count as done, so the count still reaches the total when some fail.
  const int64_t done = tally.converted + tally.failed;
  std::string line = std::to_string(done) + "/" + std::to_string(tally.files) + " files, " +
                     mebibytes(tally.bytesDone) + " of " + mebibytes(tally.bytes) + " MiB";
  // A rate needs something done, and time to do it in.
  if (tally.bytesDone > 0 && seconds > 0) {
    const double rate = static_cast<double>(tally.bytesDone) / seconds;
    // The subtraction is unsigned, so bytesDone must not exceed bytes. The rate is the average so
    // far: 3 of 75 MiB in 2 seconds gives 1.5 MiB/s, and the other 72 take 48 seconds, "0:48".
    line += ", " + mebibytes(static_cast<uint64_t>(rate)) + " MiB/s, " +
            duration(static_cast<double>(tally.bytes - tally.bytesDone) / rate) + " left";
  }
  if (tally.failed > 0) line += ", " + std::to_string(tally.failed) + " failed";
  return line;
}

std::string summaryLine(const BatchTally& tally) {
  std::string line =
      std::to_string(tally.converted) + " converted, " + std::to_string(tally.failed) + " failed";
  if (tally.skipped > 0) line += ", " + std::to_string(tally.skipped) + " skipped";
  if (tally.notConverted > 0) {
    line += ", " + std::to_string(tally.notConverted) + " not converted (interrupted)";
  }
  return line;
}

}  // namespace fitsfloat
