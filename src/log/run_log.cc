/*
 * Lays out the run log's text and tracks the output column. Each log operation holds a Block for
 * its duration and builds its lines from the primitives, which all end in put. While a Block
 * lives, put collects items in gathered_, and the Block's destructor sends them out through
 * writeGathered; outside a Block an item goes to the file at once. The column is advanced as soon
 * as an item is gathered, so blockColumn_ remembers where to return if the write fails.
 */
#include "log/run_log.h"

#include <string>

#include "log/number_text.h"

namespace fitsfloat {
namespace {

constexpr uint32_t kZoneWidth = 14;

// A block gathers at most this many bytes: a longer item (the header of a
// file with thousands of cards) goes straight to the file after what was
// gathered before it, rather than being copied, so that the log's memory
// does not grow with the input's header.
constexpr size_t kMostGathered = size_t{1} << 15;

}  // namespace

// Blocks must not nest: the inner one's destructor would turn gathering off for the rest of the
// outer one. The operations keep to this by calling only primitives and putLine. Without an open
// file nothing is ever gathered, so the destructor never touches the null file_.
class RunLog::Block {
 public:
  explicit Block(RunLog& log) : log_(log) {
    log_.gathering_ = true;
    log_.blockColumn_ = log_.column_;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    log_.writeGathered();
    log_.gathering_ = false;
  }

 private:
  RunLog& log_;
};

Status RunLog::openLog(Files& files, std::string_view name) {
  column_ = 0;
  return files.open(name, Files::Mode::kWriteEmptied, &file_);
}

// The null test here and in putLineEnd is what lets put use file_ unchecked.
void RunLog::putText(std::string_view text) {
  if (file_ == nullptr || text.empty()) return;
  put(text, false);
}

void RunLog::putNumber(long double value, int digits) { putText(numberText(value, digits)); }

// At a zone's start this puts a full 14 spaces, never none; at column 25 it puts 14 - 25 % 14 = 3,
// reaching 28.
void RunLog::nextZone() { putText(std::string(kZoneWidth - column_ % kZoneWidth, ' ')); }

void RunLog::putLineEnd() {
  if (file_ == nullptr) return;
  // Only this call returns the column to 0; line ends inside a text given to putText count as
  // ordinary bytes.
  put("\r\n", true);
}

void RunLog::put(std::string_view text, bool endsLine) {
  auto advance = [&] { column_ = endsLine ? 0 : column_ + static_cast<uint32_t>(text.size()); };
  if (gathering_) {
    // With 32000 bytes gathered, an item of 1000 would pass 32768, so the 32000 go out first and
    // the item starts a new gathering. An item over the limit by itself always passes this test,
    // so what precedes it is written before it and the order holds.
    if (gathered_.size() + text.size() > kMostGathered) writeGathered();
    if (text.size() <= kMostGathered) {
      gathered_.append(text);
      advance();  // taken back if the block's write fails
      return;
    }
  }
  // A failed write leaves the column as it was; the next item is tried anyway.
  if (file_->write(text).ok()) advance();
  // A block goes on from here, after the item written alone.
  blockColumn_ = column_;
}

void RunLog::writeGathered() {
  // Gathered bytes are dropped even when the write fails, so they are not tried again with the
  // next block.
  if (!gathered_.empty() && !file_->write(gathered_).ok()) column_ = blockColumn_;
  gathered_.clear();
  blockColumn_ = column_;
}

void RunLog::putLine(std::string_view text) {
  putText(text);
  putLineEnd();
}

void RunLog::logFileNames(std::string_view inputName, std::string_view outputName) {
  Block block(*this);
  putText("INPUT FILE:   ");
  putLine(inputName);
  putText("OUTPUT FILE:  ");
  putLine(outputName);
  putLineEnd();
}

// Starts without an empty line because logFileNames ends with one.
void RunLog::logInputHeader(std::string_view headerText) {
  Block block(*this);
  putLine("ORIGINAL FILE HEADER:");
  putLine(headerText);
}

void RunLog::logBitpix(int16_t bitpix) {
  Block block(*this);
  putLineEnd();
  putLine("From FITS image header:");
  putText("Image type (BITPIX) = ");
  putNumber(bitpix, kShortForm);
  putLineEnd();
}

void RunLog::logDimensions(int32_t naxis1, int32_t naxis2) {
  Block block(*this);
  putLineEnd();
  putText("Columns in image = ");
  putNumber(naxis1, kShortForm);
  // For 1024 columns the line so far is 19 + 6 = 25 bytes, so the second label starts at column
  // 28.
  nextZone();
  putText(" Rows in image = ");
  putNumber(naxis2, kShortForm);
  putLineEnd();
}

void RunLog::logBscale(float bscale) {
  Block block(*this);
  putLineEnd();
  putText("Value of BSCALE = ");
  putNumber(bscale, kShortForm);
  putLineEnd();
}

void RunLog::logBzero(float bzero) {
  Block block(*this);
  putLineEnd();
  putText("Value of BZERO = ");
  putNumber(bzero, kShortForm);
  putLineEnd();
}

void RunLog::logObservationDate(int16_t year, int16_t month, int16_t day, int16_t hour,
                                int16_t minute, int16_t second) {
  Block block(*this);
  putLineEnd();
  putText("Year, month, day = ");
  // Each number brings its own sign position and trailing space, so no separator is needed: 2004,
  // 3, 15 gives " 2004  3  15 ".
  for (int16_t part : {year, month, day}) putNumber(part, kShortForm);
  putLineEnd();
  putText("Hour, minutes, seconds = ");
  for (int16_t part : {hour, minute, second}) putNumber(part, kShortForm);
  putLineEnd();
}

void RunLog::logSamplesRead(int bytesPerSample, int64_t samplesRead) {
  Block block(*this);
  putLineEnd();
  // std::to_string rather than putNumber, whose spaces would split "4-byte".
  putText("Number of " + std::to_string(bytesPerSample) + "-byte data strings read from file = ");
  // Exact in the extended format: the 64-bit count has at most 64 significant bits.
  putNumber(static_cast<long double>(samplesRead), kLongForm);
  putLineEnd();
}

void RunLog::logOutputHeader(std::string_view headerText) {
  Block block(*this);
  putLineEnd();
  putLine("OUTPUT FILE HEADER:");
  putLine(headerText);
}

void RunLog::logPaddingLength(int32_t paddingLength) {
  Block block(*this);
  putLineEnd();
  putText("Number of NUL bytes added to end of data (padding) = ");
  putNumber(paddingLength, kLongForm);
  putLineEnd();
}

void RunLog::logExtensionHeader(int64_t extension, std::string_view headerText) {
  Block block(*this);
  putLineEnd();
  putLine("EXTENSION " + std::to_string(extension) + " HEADER:");
  putLine(headerText);
}

void RunLog::logOutputExtensionHeader(int64_t extension, std::string_view headerText) {
  Block block(*this);
  putLineEnd();
  putLine("OUTPUT EXTENSION " + std::to_string(extension) + " HEADER:");
  putLine(headerText);
}

void RunLog::logCopiedUnchanged(int64_t bytes) {
  Block block(*this);
  putLineEnd();
  putText("Copied unchanged: ");
  putNumber(static_cast<long double>(bytes), kLongForm);
  // The number's trailing space and this leading one make two: "Copied unchanged:  2880  bytes".
  putLine(" bytes");
}

void RunLog::logLeftOut(int64_t bytes) {
  Block block(*this);
  putLineEnd();
  putText("Left out after the last extension: ");
  putNumber(static_cast<long double>(bytes), kLongForm);
  putLine(" bytes");
}

// Puts no empty line first; the message still starts a line of its own, since the blocks before it
// end with a line end.
void RunLog::logError(std::string_view message) {
  Block block(*this);
  putText("ERROR: ");
  putLine(message);
}

}  // namespace fitsfloat
