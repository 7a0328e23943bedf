/*
 * Checks which values are taken from the text of a FITS header, where their cards are found, and
 * which lines the log gets for them. Most header tests go through extract, which runs
 * extractHeaderInfo and logHeaderValues on one header and returns both results. The cases of the
 * largest test start from standardCards and standardInfo, which describe the same header and must
 * be changed together. The last tests call the lower-level functions directly: the keyword search,
 * the conversion of a blank value to a sample, and the reading of quoted strings.
 */
#include "header/header_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "run/header_values_log.h"
#include "testing/fits_builder.h"
#include "testing/memory_files.h"

namespace fitsfloat {

// Readable failures: gtest finds this through the type's namespace.
void PrintTo(const HeaderInfo& i, std::ostream* out) {
  *out << "bitpix " << i.bitpix << " @" << i.bitpixCardPos << ", naxis " << i.naxis1 << "x"
       << i.naxis2 << ", bscale " << i.bscale << " @" << i.bscaleCardPos << ", bzero " << i.bzero
       << " @" << i.bzeroCardPos << ", naxis1 @" << i.naxis1CardPos << ", date @"
       << i.dateObsCardPos << " " << i.obsYear << "-" << i.obsMonth << "-" << i.obsDay << " "
       << i.obsHour << ":" << i.obsMinute << ":" << i.obsSecond << ", data " << i.dataStart
       << ", blank " << static_cast<double>(i.blank) << " @" << i.blankCardPos << ", axes";
  // An empty list prints as a bare "axes", which tells a header without axes from one whose single
  // axis is 0.
  for (int64_t axis : i.axes) *out << " " << axis;
  if (i.randomGroups) *out << ", random groups";
}

namespace {

// Both results of one header, so that a case can check a value and its log line from the same
// extraction.
struct Extracted {
  HeaderInfo info;
  std::string log;
};

// The values taken from a header, and the lines the run logs for them.
Extracted extract(std::string text) {
  // Files and log are made anew for each call, so the returned text holds the lines of one header
  // and can be compared whole.
  MemoryFiles files;
  RunLog log;
  EXPECT_TRUE(log.openLog(files).ok());
  // The count is rounded up to whole blocks of 36 cards, so a text that ends inside a block counts
  // the full block: 2883 bytes give 72. Positions past the text's end are therefore possible and
  // have to be handled by the code under test.
  FitsHeader header{text, static_cast<int64_t>((text.size() + 2879) / 2880 * 36)};
  HeaderInfo info = extractHeaderInfo(header);
  logHeaderValues(log, info);
  return {info, files.content("FITS-LOG.txt")};
}

// The usual fixed-format header, with cards left out or added by the cases.
std::vector<std::string> standardCards() {
  // The cases change these cards by index, from 0 for SIMPLE to 7 for DATE-OBS, so adding or
  // moving one here shifts what they edit.
  return {valueCard("SIMPLE", "T"),      valueCard("BITPIX", "16"),
          valueCard("NAXIS", "2"),       valueCard("NAXIS1", "100"),
          valueCard("NAXIS2", "50"),     valueCard("BSCALE", "1.0"),
          valueCard("BZERO", "32768.0"), stringCard("DATE-OBS", "2015-06-01T12:34:56")};
}

// What standardCards must give. Positions count bytes from 1, so card n begins at 80 * (n - 1) +
// 1: BITPIX as card 2 is at 81 and DATE-OBS as card 8 at 561. The eight cards and END fit one
// block, hence data from byte 2881.
HeaderInfo standardInfo() {
  HeaderInfo info;
  info.bitpix = 16;
  info.bitpixCardPos = 81;
  info.naxis1 = 100;
  info.naxis2 = 50;
  info.bscale = 1.0f;
  info.bzero = 32768.0f;
  info.bzeroCardPos = 481;
  info.bscaleCardPos = 401;
  info.naxis1CardPos = 241;
  info.dateObsCardPos = 561;
  // With NAXIS = 2 the axes repeat naxis1 and naxis2, so a case that changes one of those sizes
  // has to change its axis as well.
  info.axes = {100, 50};
  info.obsYear = 2015;
  info.obsMonth = 6;
  info.obsDay = 1;
  info.obsHour = 12;
  info.obsMinute = 34;
  info.obsSecond = 56;
  info.dataStart = 2881;
  return info;
}

// The log text is compared byte for byte: each group opens with an empty line, lines end in CR LF,
// and a number has a blank or a minus sign before it and a blank after it.
const std::string kBitpixLines = "\r\nFrom FITS image header:\r\nImage type (BITPIX) =  16 \r\n";
const std::string kSizeLines = "\r\nColumns in image =  100      Rows in image =  50 \r\n";
const std::string kBscaleLines = "\r\nValue of BSCALE =  1 \r\n";
const std::string kBzeroLines = "\r\nValue of BZERO =  32768 \r\n";
const std::string kDateLines =
    "\r\nYear, month, day =  2015  6  1 \r\nHour, minutes, seconds =  12  34  56 \r\n";

TEST(HeaderInfo, StandardHeaderGivesEveryValueAndLogsInSearchOrder) {
  Extracted got = extract(headerText(standardCards()));
  EXPECT_EQ(got.info, standardInfo());
  EXPECT_EQ(got.log, kBitpixLines + kSizeLines + kBscaleLines + kBzeroLines + kDateLines);
}

TEST(HeaderInfo, CardsChangeOnlyTheirOwnValuesAndLines) {
  struct Case {
    const char* what;
    std::vector<std::string> cards;
    HeaderInfo want;
    std::string log;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the standard header and of its expected values, then
  // edits both. A case therefore states just its differences, and any side effect on another value
  // shows up as a failure.
  auto add = [&](const char* what, auto change, auto expect, std::string log) {
    Case c{what, standardCards(), standardInfo(), std::move(log)};
    change(c.cards);
    expect(c.want);
    cases.push_back(std::move(c));
  };
  const std::string all = kBitpixLines + kSizeLines + kBscaleLines + kBzeroLines + kDateLines;
  // A position of 0 means that no card was found. The scale stays at its default of 1 and its log
  // line is left out. The cards behind the removed one move up by 80 bytes, so BZERO goes from 481
  // to 401.
  add(
      "no BSCALE card", [](auto& c) { c.erase(c.begin() + 5); },
      [](HeaderInfo& i) {
        i.bzeroCardPos = 401;
        i.bscaleCardPos = 0;
        i.dateObsCardPos = 481;
      },
      kBitpixLines + kSizeLines + kBzeroLines + kDateLines);
  add(
      "a second BZERO card is never seen", [](auto& c) { c.push_back(valueCard("BZERO", "7.0")); },
      [](HeaderInfo&) {}, all);
  // The search compares leading characters, so BZERO2 as card 2 is found before the real BZERO.
  // The cards after it move down by 80 bytes, BITPIX from 81 to 161. The log order is fixed and
  // does not follow the cards: BZERO is still logged after BSCALE.
  add(
      "BZERO2 before BZERO is taken as BZERO",
      [](auto& c) { c.insert(c.begin() + 1, valueCard("BZERO2", "5.0")); },
      [](HeaderInfo& i) {
        i.bzero = 5.0f;
        i.bzeroCardPos = 81;
        i.bitpixCardPos = 161;
        i.naxis1CardPos = 321;
        i.bscaleCardPos = 481;
        i.dateObsCardPos = 641;
      },
      kBitpixLines + kSizeLines + kBscaleLines + "\r\nValue of BZERO =  5 \r\n" + kDateLines);
  add(
      "lower-case keywords are not found",
      [](auto& c) {
        // The first 8 columns of a card are its keyword, so values stay as they were. With no
        // keyword found, the other fields keep their defaults, nothing is logged, and the missing
        // NAXIS still leaves two axes, both 0.
        for (auto& card : c)
          for (int i = 0; i < 8; ++i) card[i] = static_cast<char>(std::tolower(card[i]));
      },
      [](HeaderInfo& i) {
        i = HeaderInfo();
        i.dataStart = 2881;
        i.axes = {0, 0};
      },
      "");
  // The row count is read from the card that follows NAXIS1, without a look at its keyword. EXTEND
  // = T holds no number and gives 0 rows. The list of axes follows NAXIS = 1 and has one entry.
  add(
      "the card after NAXIS1 gives the rows whatever it is",
      [](auto& c) {
        c[2] = valueCard("NAXIS", "1");
        c[4] = valueCard("EXTEND", "T");
      },
      [](HeaderInfo& i) {
        i.naxis2 = 0;
        i.axes = {100};
      },
      kBitpixLines + "\r\nColumns in image =  100      Rows in image =  0 \r\n" + kBscaleLines +
          kBzeroLines + kDateLines);
  add(
      "a free-format value", [](auto& c) { c[1] = rawCard("BITPIX  = 16 / comment"); },
      [](HeaderInfo&) {}, all);
  // The default stands in for a missing card, not for an empty value. The card is found, so its
  // position stays 401 and its line is logged with 0.
  add(
      "a blank BSCALE value gives 0, not the default", [](auto& c) { c[5] = rawCard("BSCALE  ="); },
      [](HeaderInfo& i) { i.bscale = 0.0f; },
      kBitpixLines + kSizeLines + "\r\nValue of BSCALE =  0 \r\n" + kBzeroLines + kDateLines);
  add(
      "a date without time", [](auto& c) { c[7] = stringCard("DATE-OBS", "2015-06-01"); },
      [](HeaderInfo& i) { i.obsHour = i.obsMinute = i.obsSecond = 0; },
      kBitpixLines + kSizeLines + kBscaleLines + kBzeroLines +
          "\r\nYear, month, day =  2015  6  1 \r\nHour, minutes, seconds =  0  0  0 \r\n");
  add(
      "seconds with a fraction are whole",
      [](auto& c) { c[7] = stringCard("DATE-OBS", "2015-06-01T12:34:56.789"); }, [](HeaderInfo&) {},
      all);
  add(
      "the old date form", [](auto& c) { c[7] = stringCard("DATE-OBS", "01/06/15"); },
      [](HeaderInfo& i) {
        i.obsYear = 1;  // "01/0" is read up to the slash
        i.obsMonth = i.obsDay = i.obsHour = i.obsMinute = i.obsSecond = 0;
      },
      kBitpixLines + kSizeLines + kBscaleLines + kBzeroLines +
          "\r\nYear, month, day =  1  0  0 \r\nHour, minutes, seconds =  0  0  0 \r\n");
  // 2147483647.5 rounds to 2147483648, one more than 32 bits can hold, and such a value becomes
  // INT32_MIN. 1E39 is beyond the largest float, about 3.4E38, and becomes infinity, which the log
  // shows as 9.999999E+998.
  add(
      "values beyond the ranges",
      [](auto& c) {
        c[3] = valueCard("NAXIS1", "2147483647.5");
        c[6] = valueCard("BZERO", "1E39");
      },
      [](HeaderInfo& i) {
        i.naxis1 = INT32_MIN;
        i.axes = {INT32_MIN, 50};
        i.bzero = std::numeric_limits<float>::infinity();
      },
      kBitpixLines + "\r\nColumns in image = -2.147484E+9            Rows in image =  50 \r\n" +
          kBscaleLines + "\r\nValue of BZERO =  9.999999E+998 \r\n" + kDateLines);
  // Both sizes fit 32 bits and are kept exactly, though the log shortens 2147483647 to seven
  // digits. The label for the rows starts in column 30 for 100 and 40000 alike, so the number of
  // blanks before it depends on the length of the number.
  add(
      "axes longer than 16 bits",
      [](auto& c) {
        c[3] = valueCard("NAXIS1", "40000");
        c[4] = valueCard("NAXIS2", "2147483647");
      },
      [](HeaderInfo& i) {
        i.naxis1 = 40000;
        i.naxis2 = INT32_MAX;
        i.axes = {40000, INT32_MAX};
      },
      kBitpixLines + "\r\nColumns in image =  40000    Rows in image =  2.147484E+9 \r\n" +
          kBscaleLines + kBzeroLines + kDateLines);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Extracted got = extract(headerText(c.cards));
    EXPECT_EQ(got.info, c.want);
    EXPECT_EQ(got.log, c.log);
  }
}

// With NAXIS = 2 the axes are naxis1 and naxis2, found by leading characters: NAXIS10 = 9 serves
// as the columns and the next card, NAXIS01 = 8, as the rows, which gives {9, 8}. With NAXIS = 3
// each axis is looked up by its exact keyword, similar names are passed over, and the first of two
// NAXIS1 cards counts, which gives {5, 6, 2}.
TEST(HeaderInfo, AxesComeFromExactKeywordsWhenNaxisIsNotTwo) {
  const struct {
    const char* what;
    std::vector<std::string> cards;
    std::vector<int64_t> axes;
  } kCases[] = {
      {"a cube",
       {valueCard("NAXIS", "3"), valueCard("NAXIS1", "4"), valueCard("NAXIS2", "3"),
        valueCard("NAXIS3", "2")},
       {4, 3, 2}},
      {"a spectrum", {valueCard("NAXIS", "1"), valueCard("NAXIS1", "7")}, {7}},
      {"no data", {valueCard("NAXIS", "0"), valueCard("NAXIS1", "7")}, {}},
      {"a missing axis counts 0", {valueCard("NAXIS", "3"), valueCard("NAXIS1", "4")}, {4, 0, 0}},
      {"prefixes, duplicates and leading zeros are not the axis",
       {valueCard("NAXIS", "2"), valueCard("NAXIS1", "4"), valueCard("NAXIS2", "3")},
       {4, 3}},
      {"only the exact keyword counts, the first card of each",
       {valueCard("NAXIS", "2 "), valueCard("NAXIS10", "9"), valueCard("NAXIS01", "8"),
        valueCard("NAXIS1", "5"), valueCard("NAXIS2", "6"), valueCard("NAXIS1", "1")},
       {9, 8}},
      {"NAXIS11 is no NAXIS1 when NAXIS is 3",
       {valueCard("NAXIS", "3"), valueCard("NAXIS11", "9"), valueCard("NAXIS01", "8"),
        valueCard("NAXIS1", "5"), valueCard("NAXIS2", "6"), valueCard("NAXIS1", "1"),
        valueCard("NAXIS3", "2")},
       {5, 6, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(extract(headerText(c.cards)).info.axes, c.axes);
  }
}

// Unlike BZERO, BLANK is not matched by its leading characters, so BLANKS as card 1 is skipped and
// the position is 81, that of card 2. The 64-bit case needs a long double with more precision than
// a double, whose 53 bits cannot hold 2^63 - 1.
TEST(HeaderInfo, BlankComesFromTheExactKeywordOnly) {
  Extracted got = extract(headerText({valueCard("BLANKS", "5"), valueCard("BLANK", "-32768")}));
  EXPECT_EQ(got.info.blankCardPos, 81);
  EXPECT_EQ(got.info.blank, -32768);
  // The value as written: what it marks depends on the sample type.
  EXPECT_EQ(extract(headerText({valueCard("BLANK", "-2147483648.0")})).info.blank, -0x1p31L);
  // Every digit of a 64-bit null value counts, beyond the 18 a number keeps.
  EXPECT_EQ(extract(headerText({valueCard("BLANK", "-9223372036854775807")})).info.blank,
            -0x1p63L + 1);
  // The blank value is taken from the header but has no log line of its own.
  EXPECT_EQ(got.log, "");
  EXPECT_EQ(extract(headerText({valueCard("BLANKS", "5")})).info.blankCardPos, 0);
}

// Both conditions are needed, and both keywords must match exactly: NAXIS10 = 0 does not stand for
// a first axis of 0. The T has to be the bare logical, in any column of the value field; the
// quoted 'T' is a string and does not count.
TEST(HeaderInfo, RandomGroupsAreGroupsTrueAndAnExactNaxis1OfZero) {
  const struct {
    const char* what;
    std::vector<std::string> cards;
    bool randomGroups;
  } kCases[] = {
      {"the groups layout",
       {valueCard("NAXIS", "3"), valueCard("NAXIS1", "0"), valueCard("NAXIS2", "3"),
        valueCard("NAXIS3", "4"), valueCard("GROUPS", "T")},
       true},
      {"a free-format T", {valueCard("NAXIS1", "0"), rawCard("GROUPS  = T / groups")}, true},
      {"GROUPS false", {valueCard("NAXIS1", "0"), valueCard("GROUPS", "F")}, false},
      {"a first axis that is not 0", {valueCard("NAXIS1", "5"), valueCard("GROUPS", "T")}, false},
      {"no exact NAXIS1 card", {valueCard("NAXIS10", "0"), valueCard("GROUPS", "T")}, false},
      {"no exact GROUPS card", {valueCard("NAXIS1", "0"), valueCard("GROUPSX", "T")}, false},
      {"a word, not the logical", {valueCard("NAXIS1", "0"), stringCard("GROUPS", "T")}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(extract(headerText(c.cards)).info.randomGroups, c.randomGroups);
  }
}

TEST(HeaderInfo, CardsAfterEndAndFarCardsAreSearchedToo) {
  // BITPIX after the END card of the END block; BZERO as card 500, beyond
  // the reach of 16-bit card positions.
  std::vector<std::string> cards;
  // 499 filler cards put BZERO at card 500, byte 39921, which is more than a signed 16-bit number
  // holds. END is card 501, so the header takes 14 blocks.
  for (int i = 1; i < 500; ++i) cards.push_back(rawCard("COMMENT"));
  cards.push_back(valueCard("BZERO", "32768"));
  std::string text = headerText(cards);
  size_t end = text.rfind("END     ");
  // END begins at offset 40,000 of 40,320, so blank cards still follow it in its block. Replacing
  // 80 bytes with 80 leaves the text's length, and with it the start of the data, unchanged.
  text.replace(end + 80, 80, valueCard("BITPIX", "-32"));
  Extracted got = extract(text);
  EXPECT_EQ(got.info.bitpix, -32);
  EXPECT_EQ(got.info.bitpixCardPos, static_cast<int64_t>(end + 81));
  EXPECT_EQ(got.info.bzero, 32768.0f);
  EXPECT_EQ(got.info.bzeroCardPos, 80 * 499 + 1);
  EXPECT_EQ(got.info.dataStart, 14 * 2880 + 1);
}

TEST(HeaderInfo, TheLastCardOfTheTextHasNoNextCard) {
  std::string text = headerText({valueCard("NAXIS2", "7")});
  // NAXIS1 becomes card 36, the last of the text. The rows would come from the card after it, so
  // they are 0, even though card 1 is a NAXIS2 card with the value 7.
  text.replace(text.size() - 80, 80, valueCard("NAXIS1", "12"));
  Extracted got = extract(text);
  EXPECT_EQ(got.info.naxis1, 12);
  EXPECT_EQ(got.info.naxis2, 0);
}

TEST(HeaderInfo, KeywordSearchMatchesLeadingCharactersOnly) {
  FitsHeader header{headerText({valueCard("NAXIS10", "1"), valueCard("NAXIS1", "2")}), 36};
  // The result is a card number from 1, or 0 when nothing matches. "NAXIS1" also matches NAXIS10
  // in card 1; the trailing blank in the next search rules that out and leads to card 2.
  EXPECT_EQ(findKeywordCard(header, "NAXIS1"), 1);
  EXPECT_EQ(findKeywordCard(header, "NAXIS1 "), 2);
  EXPECT_EQ(findKeywordCard(header, "END"), 3);
  // The count promises 36 cards, but the text ends after 5 characters. The search must compare no
  // further than the text goes, and a value field that would begin past its end is empty.
  FitsHeader shortText{"BITPI", 36};
  EXPECT_EQ(findKeywordCard(shortText, "BITPIX"), 0);
  EXPECT_EQ(valueField(shortText, 1), "");
}

TEST(HeaderInfo, TheBlankValueMarksTheNearestSampleInRange) {
  // The expected values depend on how halves are rounded and on full long double precision, so the
  // environment is set before the first conversion.
  setFloatingPointEnvironment();
  const long double kInf = std::numeric_limits<long double>::infinity();
  const long double kNan = std::numeric_limits<long double>::quiet_NaN();
  const std::optional<int64_t> kNone;
  // The value is rounded first and checked against the range afterwards. For 8 bits, 254.5 goes to
  // the even 254 and fits, while 255.5 goes to 256 and marks nothing. For 32 bits, -2147483648.5
  // goes to the even -2147483648, which is still in range. 16-bit samples differ: a value out of
  // range becomes -32768 instead of none.
  const struct {
    int16_t bitpix;
    long double blank;
    std::optional<int64_t> want;
  } kCases[] = {
      {16, -32768, -32768},
      {16, 99999, -32768},  // as every 16-bit header value: out of range is -32768
      {16, 2.5L, 2},        // halves to even
      {8, 0, 0},
      {8, 255, 255},
      {8, 255.5L, kNone},  // rounds to 256
      {8, -1, kNone},
      {8, 254.5L, 254},
      {32, -2147483648.0L, INT32_MIN},
      {32, 2147483647.0L, INT32_MAX},
      {32, 2147483647.5L, kNone},
      {32, -2147483648.5L, INT32_MIN},  // halves to even
      {64, -0x1p63L, INT64_MIN},
      {64, 0x1p63L - 1, INT64_MAX},
      {64, 0x1p63L, kNone},
      {64, 3.5L, 4},
      {64, kInf, kNone},
      {64, kNan, kNone},
      {-32, 0, kNone},  // float data have no null value
      {-64, 0, kNone},
  };
  for (const auto& c : kCases) {
    // The cast serves the label alone. It rounds 2^63 - 1 up to 2^63, so those two cases print the
    // same label.
    SCOPED_TRACE(testing::Message() << c.bitpix << " " << static_cast<double>(c.blank));
    // The result of sampleTypeFor is dereferenced unchecked, so the table may hold just BITPIX
    // values that have a sample type.
    EXPECT_EQ(nullSample(*sampleTypeFor(c.bitpix), c.blank), c.want);
  }
}

TEST(HeaderInfo, AStringValueIsWhatItsQuotesHold) {
  // No value and an empty string are different answers: a field without a complete pair of quotes
  // gives nullopt, while '' gives "". In 'IMAGE'' the two last quotes count as one quote inside
  // the string, so nothing closes it.
  const struct {
    const char* field;
    std::optional<std::string> want;
  } kCases[] = {
      {"'IMAGE   '", "IMAGE"},                             // blanks at the end do not count
      {"   'RICE_1'  / algo", "RICE_1"},                   // leading blanks and a comment
      {"' LEADING'", " LEADING"},                          // blanks at the start do
      {"'O''HARA'", "O'HARA"},                             // a doubled quote is one quote
      {"''", ""},                                          // the empty string
      {"'   '", ""},                                       // blanks alone are empty too
      {"'UNCLOSED", std::nullopt},                         // no closing quote in the field
      {"IMAGE", std::nullopt},                             // no quote: no string
      {"", std::nullopt},                                  // an empty field
      {"'IMAGE''", std::nullopt},                          // the last quote is doubled
      {"'GZIP_COMPRESSED_DATA'", "GZIP_COMPRESSED_DATA"},  // past column 30
      {"'                                                                    '",
       ""},  // the closing quote in column 80
      {"'                                                                     '",
       std::nullopt},  // the closing quote past the card
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.field);
    // "KEYWORD = " fills columns 1 to 10, so the field starts in column 11 and has 70 columns. The
    // two long cases differ by one blank, which moves the closing quote from column 80 to 81.
    const std::string text = headerText({rawCard("KEYWORD = " + std::string(c.field))});
    EXPECT_EQ(stringValue(FitsHeader{text, 36}, 1), c.want);
  }
}

}  // namespace
}  // namespace fitsfloat
