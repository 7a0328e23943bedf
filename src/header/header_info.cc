#include "header/header_info.h"

#include "header/numeric_text.h"

namespace fitsfloat {
namespace {

constexpr int64_t kValueColumn = 11;
constexpr int64_t kValueWidth = 20;

int16_t int16At(const FitsHeader& header, int64_t card) {
  return toInt16(parseNumber(valueField(header, card)));
}

float singleAt(const FitsHeader& header, int64_t card) {
  return toSingle(parseNumber(valueField(header, card)));
}

// A piece of a DATE-OBS value 'YYYY-MM-DDThh:mm:ss' at a fixed place in the
// value field (1-based `position`); no check that the value has this form.
int16_t datePart(std::string_view field, int64_t position, int64_t length) {
  return toInt16(parseNumber(textAt(field, position, length)));
}

}  // namespace

int64_t findKeywordCard(const FitsHeader& header, std::string_view keyword) {
  for (int64_t card = 1; card <= header.cardCount; ++card) {
    if (textAt(header.text, cardStart(card), static_cast<int64_t>(keyword.size())) == keyword) {
      return card;
    }
  }
  return 0;
}

std::string_view valueField(const FitsHeader& header, int64_t card) {
  return textAt(header.text, cardStart(card) + kValueColumn - 1, kValueWidth);
}

HeaderInfo extractHeaderInfo(const FitsHeader& header, RunLog& log) {
  HeaderInfo info;
  if (int64_t card = findKeywordCard(header, "BITPIX"); card != 0) {
    info.bitpix = int16At(header, card);
    info.bitpixCardPos = cardStart(card);
    log.logBitpix(info.bitpix);
  }
  if (int64_t card = findKeywordCard(header, "NAXIS1"); card != 0) {
    info.naxis1 = int16At(header, card);
    info.naxis2 = int16At(header, card + 1);
    log.logDimensions(info.naxis1, info.naxis2);
  }
  if (int64_t card = findKeywordCard(header, "BSCALE"); card != 0) {
    info.bscale = singleAt(header, card);
    log.logBscale(info.bscale);
  }
  if (int64_t card = findKeywordCard(header, "BZERO"); card != 0) {
    info.bzero = singleAt(header, card);
    info.bzeroCardPos = cardStart(card);
    log.logBzero(info.bzero);
  }
  if (int64_t card = findKeywordCard(header, "DATE-OBS"); card != 0) {
    std::string_view field = valueField(header, card);
    info.obsYear = datePart(field, 2, 4);
    info.obsMonth = datePart(field, 7, 2);
    info.obsDay = datePart(field, 10, 2);
    info.obsHour = datePart(field, 13, 2);
    info.obsMinute = datePart(field, 16, 2);
    info.obsSecond = datePart(field, 19, 2);
    log.logObservationDate(info.obsYear, info.obsMonth, info.obsDay, info.obsHour, info.obsMinute,
                           info.obsSecond);
  }
  info.dataStart = dataStart(header);
  return info;
}

}  // namespace fitsfloat
