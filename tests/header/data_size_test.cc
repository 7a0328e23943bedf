/*
 * Checks how the length of the data behind a FITS header is worked out from its cards, both the
 * plain byte count and that count padded to whole blocks of 2880 bytes. Each test builds header
 * text from card strings through headerOf, hands it to hduDataSize and compares the size or the
 * failure message with a table row. The last test also runs the same header through
 * extractHeaderInfo, because sizing and value extraction have to agree on what counts as random
 * groups.
 */
#include "header/data_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "header/header_info.h"
#include "testing/fits_builder.h"

namespace fitsfloat {

// Has to stand in the namespace of DataSize and outside the unnamed one: gtest finds it by
// argument-dependent lookup, which does not look into an unnamed namespace. Without it a mismatch
// would not name the two numbers.
void PrintTo(const DataSize& size, std::ostream* out) {
  *out << size.bytes << " bytes, " << size.padded << " padded";
}

namespace {

FitsHeader headerOf(const std::vector<std::string>& cards) {
  std::string text = headerText(cards);
  // The count covers the whole text, so the END card and the blank cards that fill the block are
  // counted too: 2880 characters give 36.
  return {text, static_cast<int64_t>(text.size() / 80)};
}

// The rows follow |BITPIX| / 8 * GCOUNT * (PCOUNT + product of the axes), where a missing PCOUNT
// counts 0 and a missing GCOUNT counts 1. The binary table gives 1 * 1 * (500 + 24 * 100) = 2900
// bytes, which take two blocks, 5760. With random groups the zero NAXIS1 is left out of the
// product: 4 * 10 * (2 + 3 * 4) = 560. Without them the zero stays in and just PCOUNT remains: 4 *
// (2 + 0) = 8.
TEST(DataSize, FollowsTheStandardsFormula) {
  const struct {
    const char* what;
    // Card order matters where a keyword repeats: NAXIS1 = 5 ahead of NAXIS1 = 6 gives 5 bytes.
    // Two axes of 2^32 already multiply to 2^64, so the zero in NAXIS3 must be noticed before the
    // product is judged too large.
    std::vector<std::string> cards;
    // Plain bytes first, then the padded length. In the last row the padded length is the largest
    // multiple of 2880 below 2^63; one more block would overflow.
    DataSize want;
  } kCases[] = {
      {"a 16-bit image",
       {valueCard("BITPIX", "16"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "100"),
        valueCard("NAXIS2", "50")},
       {10000, 11520}},
      {"a cube of doubles filling its blocks",
       {valueCard("BITPIX", "-64"), valueCard("NAXIS", "3"), valueCard("NAXIS1", "36"),
        valueCard("NAXIS2", "10"), valueCard("NAXIS3", "1")},
       {2880, 2880}},
      {"no axes: no data, whatever PCOUNT says",
       {valueCard("BITPIX", "8"), valueCard("NAXIS", "0"), valueCard("PCOUNT", "7")},
       {0, 0}},
      {"an empty axis",
       {valueCard("BITPIX", "32"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "0"),
        valueCard("NAXIS2", "9")},
       {0, 0}},
      {"a binary table with a heap",
       {rawCard("XTENSION= 'BINTABLE'"), valueCard("BITPIX", "8"), valueCard("NAXIS", "2"),
        valueCard("NAXIS1", "24"), valueCard("NAXIS2", "100"), valueCard("PCOUNT", "500"),
        valueCard("GCOUNT", "1")},
       {2900, 5760}},
      {"random groups: NAXIS1 0 is no axis",
       {valueCard("BITPIX", "-32"), valueCard("NAXIS", "3"), valueCard("NAXIS1", "0"),
        valueCard("NAXIS2", "3"), valueCard("NAXIS3", "4"), valueCard("GROUPS", "T"),
        valueCard("PCOUNT", "2"), valueCard("GCOUNT", "10")},
       {560, 2880}},
      {"NAXIS1 0 without GROUPS = T empties the data",
       {valueCard("BITPIX", "-32"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "0"),
        valueCard("NAXIS2", "3"), valueCard("GROUPS", "F"), valueCard("PCOUNT", "2")},
       {8, 2880}},
      {"a word that starts with T is no logical true",
       {valueCard("BITPIX", "-32"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "0"),
        valueCard("NAXIS2", "3"), rawCard("GROUPS  = TRUE"), valueCard("PCOUNT", "2")},
       {8, 2880}},
      {"an empty axis after lengths too large together: no data, as for the image",
       {valueCard("BITPIX", "8"), valueCard("NAXIS", "3"), valueCard("NAXIS1", "4294967296"),
        valueCard("NAXIS2", "4294967296"), valueCard("NAXIS3", "0")},
       {0, 0}},
      {"exact keywords only, the first card of each",
       {valueCard("BITPIXEL", "99"), valueCard("BITPIX", "8"), valueCard("NAXIS10", "7"),
        valueCard("NAXIS", "1"), valueCard("NAXIS1", "5"), valueCard("NAXIS1", "6"),
        valueCard("PCOUNTS", "9")},
       {5, 2880}},
      {"lengths beyond 16 and 32 bits",
       {valueCard("BITPIX", "16"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "100000"),
        valueCard("NAXIS2", "3000000000")},
       {600000000000000, 600000000000000 + 1920}},
      {"values in any form the number reader takes",
       {valueCard("BITPIX", "8"), valueCard("NAXIS", "1"), valueCard("NAXIS1", "2.88E3")},
       {2880, 2880}},
      {"the largest size whose padding still fits",
       {valueCard("BITPIX", "8"), valueCard("NAXIS", "1"),
        valueCard("NAXIS1", "9223372036854773760")},
       {9223372036854773760, 9223372036854774720}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DataSize size;
    Status status = hduDataSize(headerOf(c.cards), &size);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(size, c.want);
  }
}

TEST(DataSize, FailsWithTheReasonWhenTheCardsGiveNoSize) {
  const std::string kBitpix = valueCard("BITPIX", "16");
  const std::string kOneAxis = valueCard("NAXIS", "1");
  const struct {
    const char* what;
    std::vector<std::string> cards;
    // The exact message, so a change of wording in hduDataSize has to be made here as well. The
    // overflow rows each break a different step: the axis product (2^32 * 2^32), the sample width
    // (2^61 * 8), the addition of PCOUNT (3 + 2^63 - 3), and last the padding, where the byte
    // count itself still fits.
    const char* error;
  } kCases[] = {
      {"no BITPIX", {kOneAxis, valueCard("NAXIS1", "1")}, "has no BITPIX card"},
      {"no NAXIS", {kBitpix}, "has no NAXIS card"},
      {"a missing axis",
       {kBitpix, valueCard("NAXIS", "2"), valueCard("NAXIS1", "4")},
       "has no NAXIS2 card"},
      {"BITPIX of no sample type",
       {valueCard("BITPIX", "12"), kOneAxis, valueCard("NAXIS1", "1")},
       "has BITPIX 12, which is none of 8, 16, 32, 64, -32 and -64"},
      {"too many axes", {kBitpix, valueCard("NAXIS", "1000")}, "has NAXIS 1000, not from 0 to 999"},
      {"negative NAXIS", {kBitpix, valueCard("NAXIS", "-1")}, "has NAXIS -1, not from 0 to 999"},
      {"a negative axis",
       {kBitpix, kOneAxis, valueCard("NAXIS1", "-5")},
       "has a negative axis length (NAXIS1 = -5)"},
      {"a negative PCOUNT",
       {kBitpix, kOneAxis, valueCard("NAXIS1", "1"), valueCard("PCOUNT", "-1")},
       "has a negative PCOUNT (-1)"},
      {"a negative GCOUNT",
       {kBitpix, kOneAxis, valueCard("NAXIS1", "1"), valueCard("GCOUNT", "-2")},
       "has a negative GCOUNT (-2)"},
      {"a fraction",
       {kBitpix, kOneAxis, valueCard("NAXIS1", "2.5")},
       "has no whole number of 64 bits in its NAXIS1 card"},
      {"a length beyond 2^63",
       {kBitpix, kOneAxis, valueCard("NAXIS1", "1E19")},
       "has no whole number of 64 bits in its NAXIS1 card"},
      {"a product beyond 2^63",
       {kBitpix, valueCard("NAXIS", "2"), valueCard("NAXIS1", "4294967296"),
        valueCard("NAXIS2", "4294967296")},
       "has more data than 2^63 - 1 bytes"},
      {"bytes per sample beyond 2^63",
       {valueCard("BITPIX", "-64"), kOneAxis, valueCard("NAXIS1", "2305843009213693952")},
       "has more data than 2^63 - 1 bytes"},
      {"groups beyond 2^63",
       {kBitpix, kOneAxis, valueCard("NAXIS1", "3"), valueCard("PCOUNT", "9223372036854775805")},
       "has more data than 2^63 - 1 bytes"},
      {"padding beyond 2^63: the data are 2^63 - 1 bytes",
       {valueCard("BITPIX", "8"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "153092023"),
        valueCard("NAXIS2", "60247241209")},
       "has more data than 2^63 - 1 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Starts from values that differ from a default DataSize, so the check below shows that a
    // failing call resets its output and does not merely leave it alone.
    DataSize size{1, 1};
    EXPECT_EQ(hduDataSize(headerOf(c.cards), &size).message(), c.error);
    EXPECT_EQ(size, DataSize());
  }
}

// The size and the conversion must take one file for the same thing: random
// groups for both, or an image for both.
TEST(DataSize, ReadsGroupsAsTheHeaderValuesDo) {
  const char* kGroupsCards[] = {
      "GROUPS  =                    T",  // fixed format
      "GROUPS  = T / free format",       //
      "GROUPS  = TRUE",                  // a word, no logical
      "GROUPS  = T/",                    // a comment right after the value
      "GROUPS  = 'T'",                   // a string
      "GROUPS  = F",                     //
  };
  for (const char* groups : kGroupsCards) {
    SCOPED_TRACE(groups);
    const FitsHeader header =
        headerOf({valueCard("BITPIX", "16"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "0"),
                  valueCard("NAXIS2", "5"), rawCard(groups)});
    DataSize size;
    ASSERT_TRUE(hduDataSize(header, &size).ok());
    // Tells the two readings apart by size. As random groups the zero NAXIS1 is skipped, which
    // leaves 2 * 5 = 10 bytes; as an image it makes the product 0, and with no PCOUNT card the
    // data are empty.
    const bool sizedAsGroups = size.bytes == 10;
    // Compares the two readers with each other and not with a fixed answer, so a row fails as soon
    // as one of them changes its idea of a logical true alone.
    EXPECT_EQ(sizedAsGroups, extractHeaderInfo(header).randomGroups);
  }
}

}  // namespace
}  // namespace fitsfloat
