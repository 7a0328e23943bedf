#include "log/run_log.h"

#include <string>

#include "log/number_text.h"

namespace fitsfloat {
namespace {

constexpr uint32_t kZoneWidth = 14;

}  // namespace

Status RunLog::openLog(Files& files, std::string_view name) {
  column_ = 0;
  return files.open(name, Files::Mode::kWriteEmptied, &file_);
}

void RunLog::putText(std::string_view text) {
  // A failed write leaves the column as it was; the next item is tried anyway.
  if (file_ == nullptr || text.empty() || !file_->write(text).ok()) return;
  column_ += static_cast<uint32_t>(text.size());
}

void RunLog::putNumber(long double value, int digits) { putText(numberText(value, digits)); }

void RunLog::nextZone() { putText(std::string(kZoneWidth - column_ % kZoneWidth, ' ')); }

void RunLog::putLineEnd() {
  if (file_ == nullptr || !file_->write("\r\n").ok()) return;
  column_ = 0;
}

void RunLog::putLine(std::string_view text) {
  putText(text);
  putLineEnd();
}

void RunLog::logFileNames(std::string_view inputName, std::string_view outputName) {
  putText("INPUT FILE:   ");
  putLine(inputName);
  putText("OUTPUT FILE:  ");
  putLine(outputName);
  putLineEnd();
}

void RunLog::logInputHeader(std::string_view headerText) {
  putLine("ORIGINAL FILE HEADER:");
  putLine(headerText);
}

void RunLog::logBitpix(int16_t bitpix) {
  putLineEnd();
  putLine("From FITS image header:");
  putText("Image type (BITPIX) = ");
  putNumber(bitpix, kShortForm);
  putLineEnd();
}

void RunLog::logDimensions(int32_t naxis1, int32_t naxis2) {
  putLineEnd();
  putText("Columns in image = ");
  putNumber(naxis1, kShortForm);
  nextZone();
  putText(" Rows in image = ");
  putNumber(naxis2, kShortForm);
  putLineEnd();
}

void RunLog::logBscale(float bscale) {
  putLineEnd();
  putText("Value of BSCALE = ");
  putNumber(bscale, kShortForm);
  putLineEnd();
}

void RunLog::logBzero(float bzero) {
  putLineEnd();
  putText("Value of BZERO = ");
  putNumber(bzero, kShortForm);
  putLineEnd();
}

void RunLog::logObservationDate(int16_t year, int16_t month, int16_t day, int16_t hour,
                                int16_t minute, int16_t second) {
  putLineEnd();
  putText("Year, month, day = ");
  for (int16_t part : {year, month, day}) putNumber(part, kShortForm);
  putLineEnd();
  putText("Hour, minutes, seconds = ");
  for (int16_t part : {hour, minute, second}) putNumber(part, kShortForm);
  putLineEnd();
}

void RunLog::logSamplesRead(int bytesPerSample, int64_t samplesRead) {
  putLineEnd();
  putText("Number of " + std::to_string(bytesPerSample) + "-byte data strings read from file = ");
  // Exact in the extended format: the 64-bit count has at most 64 significant bits.
  putNumber(static_cast<long double>(samplesRead), kLongForm);
  putLineEnd();
}

void RunLog::logOutputHeader(std::string_view headerText) {
  putLineEnd();
  putLine("OUTPUT FILE HEADER:");
  putLine(headerText);
}

void RunLog::logPaddingLength(int32_t paddingLength) {
  putLineEnd();
  putText("Number of NUL bytes added to end of data (padding) = ");
  putNumber(paddingLength, kLongForm);
  putLineEnd();
}

void RunLog::logExtensionHeader(int64_t extension, std::string_view headerText) {
  putLineEnd();
  putLine("EXTENSION " + std::to_string(extension) + " HEADER:");
  putLine(headerText);
}

void RunLog::logOutputExtensionHeader(int64_t extension, std::string_view headerText) {
  putLineEnd();
  putLine("OUTPUT EXTENSION " + std::to_string(extension) + " HEADER:");
  putLine(headerText);
}

void RunLog::logCopiedUnchanged(int64_t bytes) {
  putLineEnd();
  putText("Copied unchanged: ");
  putNumber(static_cast<long double>(bytes), kLongForm);
  putLine(" bytes");
}

void RunLog::logLeftOut(int64_t bytes) {
  putLineEnd();
  putText("Left out after the last extension: ");
  putNumber(static_cast<long double>(bytes), kLongForm);
  putLine(" bytes");
}

void RunLog::logError(std::string_view message) {
  putText("ERROR: ");
  putLine(message);
}

}  // namespace fitsfloat
