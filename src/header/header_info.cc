/*
 * Finds cards by keyword and turns their value fields into the numbers, strings and flags of a
 * HeaderInfo. Searches return a card number, with 0 for none, which callers test before they read
 * the value through valueField or stringValue. Two kinds of search are used side by side:
 * findKeywordCard matches a prefix, findExactKeywordCard the whole eight columns. nullSample works
 * apart from the header, narrowing a parsed null value to a sample type.
 */
#include "header/header_info.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "header/number_parser.h"

namespace fitsfloat {
namespace {

constexpr int64_t kValueColumn = 11;
constexpr int64_t kValueWidth = 20;

int16_t int16At(const FitsHeader& header, int64_t card) {
  return toInt16(parseNumber(valueField(header, card)));
}

// Axis lengths may pass 32,767.
int32_t int32At(const FitsHeader& header, int64_t card) {
  return toInt32(parseNumber(valueField(header, card)));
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

// With root "NAXIS", "NAXIS12 " gives 12, while "NAXIS", "NAXIS01" and "NAXIS1A" give 0. An
// all-blank keyword is trimmed to nothing and gives 0 too.
int keywordIndex(std::string_view keyword, std::string_view root) {
  keyword = keyword.substr(0, keyword.find_last_not_of(' ') + 1);
  if (keyword.size() <= root.size() || keyword.substr(0, root.size()) != root) return 0;
  // Holds at least one character, by the size test above, so front() below is valid.
  std::string_view digits = keyword.substr(root.size());
  // Indexed keywords count to 999 at most.
  if (digits.size() > 3 || digits.front() == '0' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  int number = 0;
  for (char digit : digits) number = number * 10 + (digit - '0');
  return number;
}

int64_t findKeywordCard(const FitsHeader& header, std::string_view keyword) {
  for (int64_t card = 1; card <= header.cardCount; ++card) {
    if (textAt(header.text, cardStart(card), static_cast<int64_t>(keyword.size())) == keyword) {
      return card;
    }
  }
  return 0;
}

int64_t findExactKeywordCard(const FitsHeader& header, std::string_view keyword) {
  std::string padded(keyword);
  // "NAXIS" becomes "NAXIS" and three blanks, which the prefix search cannot match to NAXIS1. A
  // keyword longer than 8 would be cut to 8.
  padded.resize(8, ' ');
  return findKeywordCard(header, padded);
}

std::vector<int64_t> axisCards(const FitsHeader& header, int64_t count) {
  std::vector<int64_t> cards(count > 0 ? static_cast<size_t>(count) : 0, 0);
  for (int64_t card = 1; card <= header.cardCount; ++card) {
    const std::string_view keyword = textAt(header.text, cardStart(card), 8);
    // A card cut short by the end of the text names no axis.
    const auto axis = keyword.size() == 8 ? static_cast<size_t>(keywordIndex(keyword, "NAXIS")) : 0;
    // The test for 0 keeps the first card when an axis is given twice; axes beyond the count are
    // passed over.
    if (axis != 0 && axis <= cards.size() && cards[axis - 1] == 0) cards[axis - 1] = card;
  }
  return cards;
}

// "T / comment" is true; "TRUE" and a blank field are not.
bool isLogicalTrue(std::string_view field) {
  size_t at = field.find_first_not_of(' ');
  if (at == std::string_view::npos || field[at] != 'T') return false;
  return at + 1 == field.size() || field[at + 1] == ' ' || field[at + 1] == '/';
}

// The field 'O''HARA  ' gives O'HARA: the inner pair adds one quote and is skipped, and the lone
// quote ends the value.
std::optional<std::string> stringValue(const FitsHeader& header, int64_t card) {
  const std::string_view field =
      textAt(header.text, cardStart(card) + kValueColumn - 1, kCardSize - kValueColumn + 1);
  const size_t open = field.find_first_not_of(' ');
  if (open == std::string_view::npos || field[open] != '\'') return std::nullopt;
  std::string value;
  for (size_t at = open + 1; at < field.size(); ++at) {
    if (field[at] != '\'') {
      value += field[at];
    } else if (at + 1 < field.size() && field[at + 1] == '\'') {
      value += '\'';
      ++at;
    } else {
      // For a string of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so everything
      // is erased: the result is an empty string, not nullopt.
      value.erase(value.find_last_not_of(' ') + 1);
      return value;
    }
  }
  return std::nullopt;
}

bool hasExtensionType(const FitsHeader& header, std::string_view type) {
  // Card 1 is read whatever its keyword is.
  const std::optional<std::string> value = stringValue(header, 1);
  return value && *value == type;
}

std::string_view valueField(const FitsHeader& header, int64_t card) {
  return textAt(header.text, cardStart(card) + kValueColumn - 1, kValueWidth);
}

HeaderInfo extractHeaderInfo(const FitsHeader& header) {
  HeaderInfo info;
  if (int64_t card = findKeywordCard(header, "BITPIX"); card != 0) {
    info.bitpix = int16At(header, card);
    info.bitpixCardPos = cardStart(card);
  }
  if (int64_t card = findKeywordCard(header, "NAXIS1"); card != 0) {
    info.naxis1 = int32At(header, card);
    // When the text ends with the NAXIS1 card, the next field is empty and parses as 0.
    info.naxis2 = int32At(header, card + 1);
    info.naxis1CardPos = cardStart(card);
  }
  if (int64_t card = findKeywordCard(header, "BSCALE"); card != 0) {
    info.bscale = singleAt(header, card);
    info.bscaleCardPos = cardStart(card);
  }
  if (int64_t card = findKeywordCard(header, "BZERO"); card != 0) {
    info.bzero = singleAt(header, card);
    info.bzeroCardPos = cardStart(card);
  }
  if (int64_t card = findKeywordCard(header, "DATE-OBS"); card != 0) {
    // The opening quote is character 1 of the field, so in '2001-02-03T04:05:06' the year starts
    // at 2, the month at 7 and the seconds at 19, ending exactly at the field's 20th character. A
    // piece that is missing reads as 0.
    std::string_view field = valueField(header, card);
    info.obsYear = datePart(field, 2, 4);
    info.obsMonth = datePart(field, 7, 2);
    info.obsDay = datePart(field, 10, 2);
    info.obsHour = datePart(field, 13, 2);
    info.obsMinute = datePart(field, 16, 2);
    info.obsSecond = datePart(field, 19, 2);
    info.dateObsCardPos = cardStart(card);
  }
  info.dataStart = dataStart(header);

  if (int64_t card = findExactKeywordCard(header, "BLANK"); card != 0) {
    info.blankCardPos = cardStart(card);
    // A 64-bit null value may need all 19 digits.
    std::string_view field = valueField(header, card);
    // parseNumber keeps 18 significant digits, so whole numbers are tried exactly first; forms
    // such as 1.5 or &H1F fall back to it.
    std::optional<int64_t> integer = exactInteger(field);
    info.blank = integer ? static_cast<long double>(*integer) : parseNumber(field);
  }
  int64_t naxisCard = findExactKeywordCard(header, "NAXIS");
  // A count outside 16 bits becomes -32768, which leaves the axes empty.
  int16_t axisCount = naxisCard != 0 ? int16At(header, naxisCard) : 2;
  if (axisCount == 2) {
    info.axes = {info.naxis1, info.naxis2};
  } else {
    for (int64_t card : axisCards(header, axisCount)) {
      info.axes.push_back(card != 0 ? int32At(header, card) : 0);
    }
  }
  if (int64_t card = findExactKeywordCard(header, "GROUPS"); card != 0) {
    int64_t naxis1Card = findExactKeywordCard(header, "NAXIS1");
    // The card must exist: a missing NAXIS1 is not an axis of 0.
    info.randomGroups = isLogicalTrue(valueField(header, card)) && naxis1Card != 0 &&
                        int32At(header, naxis1Card) == 0;
  }
  return info;
}

std::optional<int64_t> nullSample(const SampleType& type, long double blank) {
  if (!type.isInteger) return std::nullopt;
  // Unlike the wider check below, this yields a sample for every value: 40000 gives -32768.
  if (type.bitpix == 16) return toInt16(blank);
  // rintl rounds halves to even under the run's round-to-nearest mode;
  // both limits are exact in the extended format, 2^63 - 1 included.
  const long double rounded = std::rintl(blank);
  // Tested after rounding: with a highest value of 255, 254.5 rounds to 254 and is kept, 255.5
  // rounds to 256 and marks nothing. The cast below needs this check, as converting an
  // out-of-range value is undefined.
  if (!(rounded >= static_cast<long double>(type.lowest) &&
        rounded <= static_cast<long double>(type.highest))) {
    return std::nullopt;  // NaN fails both tests
  }
  return static_cast<int64_t>(rounded);
}

}  // namespace fitsfloat
