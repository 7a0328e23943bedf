// The run log, FITS-LOG.txt: what a run read and wrote, for people to read.
// Each item goes straight to the file as it is put, so the log on disk is
// complete up to the last item whenever and however the run ends. The items
// of one block of lines (one of the operations below) count as one: they go
// in one write when the block ends, before the operation returns, since a
// write of each cost a batch of small files a fifth of its time; nothing
// else happens between them that the log could fall behind. A log that
// could not be opened, or a write that fails, costs only the items
// concerned: no log operation ever stops the run.
#ifndef FITSFLOAT_LOG_RUN_LOG_H_
#define FITSFLOAT_LOG_RUN_LOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/files.h"

namespace fitsfloat {

constexpr std::string_view kLogName = "FITS-LOG.txt";

class RunLog {
 public:
  // A log without a file: every operation writes nothing until openLog
  // succeeds.
  RunLog() = default;
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Creates the log `name` (FITS-LOG.txt in the current directory unless
  // told), or empties it, and holds it for the rest of the run. On failure
  // the log stays without a file.
  Status openLog(Files& files, std::string_view name = kLogName);

  // Primitives: one item each, or part of the block an operation writes.
  // Only nextZone looks at the column.
  void putText(std::string_view text);
  void putNumber(long double value, int digits);  // kShortForm or kLongForm
  void nextZone();                                // spaces to the next 14-column zone
  void putLineEnd();                              // CR LF

  // One operation per block of lines, in the order a run writes them.
  void logFileNames(std::string_view inputName, std::string_view outputName);
  void logInputHeader(std::string_view headerText);
  void logBitpix(int16_t bitpix);
  void logDimensions(int32_t naxis1, int32_t naxis2);
  void logBscale(float bscale);
  void logBzero(float bzero);
  void logObservationDate(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                          int16_t second);
  void logSamplesRead(int bytesPerSample, int64_t samplesRead);  // 1, 2, 4 or 8 bytes
  void logOutputHeader(std::string_view headerText);
  void logPaddingLength(int32_t paddingLength);
  // The sections of extension k (1, 2, ...) after the primary's entries.
  void logExtensionHeader(int64_t extension, std::string_view headerText);
  void logOutputExtensionHeader(int64_t extension, std::string_view headerText);
  void logCopiedUnchanged(int64_t bytes);  // data with padding
  // Bytes after the last HDU that start no extension.
  void logLeftOut(int64_t bytes);
  // The last line of a run that failed: "ERROR: " and the message.
  void logError(std::string_view message);

 private:
  // Gathers the items put while it lives into one write, made when it ends.
  class Block;

  void putLine(std::string_view text);
  // Writes the item `text`, or adds it to the block being gathered, and
  // moves the column past it, or to 0 when it `endsLine`.
  void put(std::string_view text, bool endsLine);
  // Writes what the block gathered; on failure the column goes back to where
  // the block began, as a failed item leaves it.
  void writeGathered();

  std::unique_ptr<File> file_;
  uint32_t column_ = 0;  // bytes written since the last line end
  bool gathering_ = false;
  uint32_t blockColumn_ = 0;  // the column where the gathered block began
  std::string gathered_;      // kept from block to block, so allocated once
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_LOG_RUN_LOG_H_
