// The values the run needs from a header: pixel type, image size, scaling,
// observation date, where the cards to be rewritten stand, and where the data
// begin. Each value is taken from the first card whose keyword begins with the
// searched one. Nothing is logged here: the card positions tell the run which
// values were found, so that it can log them.
#ifndef FITSFLOAT_HEADER_HEADER_INFO_H_
#define FITSFLOAT_HEADER_HEADER_INFO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fits/sample_type.h"
#include "header/fits_header.h"

namespace fitsfloat {

// Every field keeps its default when its card is missing.
struct HeaderInfo {
  int16_t bitpix = 0;
  int32_t naxis1 = 0;
  int32_t naxis2 = 0;  // from the card after NAXIS1, whatever its keyword
  float bscale = 1.0f;
  float bzero = 0.0f;
  int16_t obsYear = 0;
  int16_t obsMonth = 0;
  int16_t obsDay = 0;
  int16_t obsHour = 0;
  int16_t obsMinute = 0;
  int16_t obsSecond = 0;
  int64_t bitpixCardPos = 0;  // 1-based position of the BITPIX card in the text; 0 if none
  int64_t bzeroCardPos = 0;   // the same for the BZERO card
  int64_t bscaleCardPos = 0;  // the same for the BSCALE card
  int64_t dataStart = 0;      // 1-based position of the first data byte, from the header's start

  // The positions of the NAXIS1 and DATE-OBS cards, 0 if none. With the card
  // positions above they tell which values were found, so which the log shows.
  int64_t naxis1CardPos = 0;
  int64_t dateObsCardPos = 0;

  // The null value of integer data, from the first card whose keyword is
  // exactly BLANK, as parsed (the sample type narrows it); blankCardPos is 0
  // when there is none.
  int64_t blankCardPos = 0;
  long double blank = 0;

  // The lengths of the axes that make up the data array: naxis1 and naxis2,
  // unless the card whose keyword is exactly NAXIS gives another count n;
  // then the values of the cards NAXIS1 ... NAXISn, keywords exact, 0 for a
  // missing one (none at all for n <= 0).
  std::vector<int64_t> axes;

  // The primary header describes random groups, not an image: GROUPS = T
  // and a NAXIS1 card (keyword exact) of 0.
  bool randomGroups = false;

  bool operator==(const HeaderInfo&) const = default;
};

// The number of the first card, from card 1 on, whose first characters equal
// `keyword` byte for byte (so "BZERO" also finds BZERO2); 0 when none does.
int64_t findKeywordCard(const FitsHeader& header, std::string_view keyword);

// The number of the first card whose keyword (columns 1-8) is exactly
// `keyword`, blanks after it included; 0 when none is.
int64_t findExactKeywordCard(const FitsHeader& header, std::string_view keyword);

// n when `keyword` (columns 1-8, blanks after it allowed) is `root`
// followed by a number n from 1 to 999 written without leading zeros, as
// indexed keywords (NAXISn, TFORMn, ZTILEn...) are; else 0.
int keywordIndex(std::string_view keyword, std::string_view root);

// The numbers of the cards whose keywords are exactly NAXIS1 ... NAXISn, the
// first card of each, 0 for a missing one; found in one pass over the cards,
// so that a hostile n costs no more than the header is long.
std::vector<int64_t> axisCards(const FitsHeader& header, int64_t count);

// Columns 11-30 of card `card`, cut short by the end of the text.
std::string_view valueField(const FitsHeader& header, int64_t card);

// The string that card `card` holds as its value, which may reach column 80:
// from column 11 on, after any blanks, the characters between its opening
// quote and its closing one, a doubled quote read as one quote and the blanks
// at its end dropped, which FITS does not count. nullopt when the card holds
// no string: its first non-blank character there is no quote, or the card
// ends before the closing quote.
std::optional<std::string> stringValue(const FitsHeader& header, int64_t card);

// Whether a value field holds the logical T: its first non-blank character,
// followed by a blank, a comment or the end of the field.
bool isLogicalTrue(std::string_view field);

// Whether the header's first card gives the extension type `type`: a string
// value (stringValue) equal to it.
bool hasExtensionType(const FitsHeader& header, std::string_view type);

// The sample that a BLANK card of value `blank` marks as null, nullopt when
// it marks none. For 16-bit samples the value is narrowed as every 16-bit
// header value is (anything out of range becomes -32768); for the other
// integer types it is the nearest integer, halves to even, and marks none
// when that lies outside the type's range. Float samples have no null value.
std::optional<int64_t> nullSample(const SampleType& type, long double blank);

// Searches BITPIX, NAXIS1, BSCALE, BZERO and DATE-OBS, then the BLANK card and
// the axes. A value whose card is missing keeps its default, and the card's
// position is 0.
HeaderInfo extractHeaderInfo(const FitsHeader& header);

}  // namespace fitsfloat

#endif  // FITSFLOAT_HEADER_HEADER_INFO_H_
