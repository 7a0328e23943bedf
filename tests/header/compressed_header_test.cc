/*
 * Checks how the header of a tile-compressed FITS image is told from other tables, turned back
 * into the header of the image it holds, and searched for tile sizes and parameters that cannot be
 * decompressed. The tests build a table header from card strings with headerOf, pass it to the
 * function under test, and compare the answer as a flag, a message, numbers or a list of cards.
 * For lists of cards, cardsOf and trimmed bring both sides to the same form without trailing
 * blanks. The tests share no state and can run in any order.
 */
#include "header/compressed_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fits_builder.h"

namespace fitsfloat {
namespace {

// Builds a header as if it had been read from a file. The card count is taken from the length of
// the finished text, so it includes the END card and the blank cards that fill the block: two
// cards give 2880 bytes and a count of 36.
FitsHeader headerOf(const std::vector<std::string>& cards) {
  std::string text = headerText(cards);
  return FitsHeader{text, static_cast<int64_t>(text.size()) / kCardSize};
}

// The cards of a header up to END, each without its trailing blanks.
std::vector<std::string> cardsOf(const FitsHeader& header) {
  std::vector<std::string> cards;
  for (int64_t card = 1; card <= header.cardCount; ++card) {
    std::string text(cardText(header, card));
    // A blank card gives npos here, and npos + 1 wraps to 0, so the whole text is erased and the
    // card is kept as an empty string.
    text.erase(text.find_last_not_of(' ') + 1);
    cards.push_back(text);
    // The comparison comes after the blanks are cut and covers the whole card, so a card such as
    // ENDIAN does not stop the loop. Stopping at END keeps the padding cards out of the list.
    if (text == "END") break;
  }
  return cards;
}

// Gives expected cards the form that cardsOf returns, so that a comparison does not depend on
// their padding to 80 columns. A bare "END" passes through unchanged and can be listed as it is.
std::vector<std::string> trimmed(const std::vector<std::string>& cards) {
  std::vector<std::string> result;
  for (std::string card : cards) {
    card.erase(card.find_last_not_of(' ') + 1);
    result.push_back(card);
  }
  return result;
}

TEST(CompressedHeader, TellsCompressedImagesFromOtherTables) {
  struct Case {
    const char* what;
    std::vector<std::string> cards;
    bool compressed;
  };
  // A compressed image needs both a BINTABLE extension and an exact ZIMAGE card that is true. The
  // cases that expect false each break one of these conditions and keep the other.
  const std::vector<Case> cases = {
      {"a binary table with ZIMAGE = T",
       {stringCard("XTENSION", "BINTABLE"), valueCard("ZIMAGE", "T")},
       true},
      {"ZIMAGE = F", {stringCard("XTENSION", "BINTABLE"), valueCard("ZIMAGE", "F")}, false},
      {"no ZIMAGE", {stringCard("XTENSION", "BINTABLE"), valueCard("ZBITPIX", "16")}, false},
      {"ZIMAGE = T in an IMAGE extension",
       {stringCard("XTENSION", "IMAGE"), valueCard("ZIMAGE", "T")},
       false},
      {"ZIMAGE = T in an ASCII table",
       {stringCard("XTENSION", "TABLE"), valueCard("ZIMAGE", "T")},
       false},
      {"a keyword that only begins with ZIMAGE",
       {stringCard("XTENSION", "BINTABLE"), valueCard("ZIMAGES", "T")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isCompressedImage(headerOf(c.cards)), c.compressed);
  }
}

TEST(CompressedHeader, ImageHeaderRestoresTheImagesCardsAndDropsTheRest) {
  // The table describes itself and the image at once: NAXIS1 = 8 and NAXIS2 = 3 are its own row
  // length and row count, while ZNAXIS1 = 5 and ZNAXIS2 = 3 are the image's axes. The image's
  // ZNAXISn cards stand in reverse order here to show that the result does not simply follow the
  // table's order.
  const FitsHeader table = headerOf(
      {stringCard("XTENSION", "BINTABLE"), valueCard("BITPIX", "8"), valueCard("NAXIS", "2"),
       valueCard("NAXIS1", "8"), valueCard("NAXIS2", "3"), valueCard("PCOUNT", "99"),
       valueCard("GCOUNT", "1"), valueCard("TFIELDS", "1"), stringCard("TTYPE1", "COMPRESSED_DATA"),
       stringCard("TFORM1", "1PB(9)"), valueCard("ZIMAGE", "T"), stringCard("ZTENSION", "IMAGE"),
       valueCard("ZBITPIX", "16", "of the image"), valueCard("ZNAXIS", "2"),
       // Out of order.
       valueCard("ZNAXIS2", "3"), valueCard("ZNAXIS1", "5"), valueCard("ZPCOUNT", "0"),
       valueCard("ZGCOUNT", "1"), valueCard("ZTILE1", "5"), valueCard("ZTILE2", "1"),
       stringCard("ZCMPTYPE", "RICE_1"), stringCard("ZNAME1", "BLOCKSIZE"),
       valueCard("ZVAL1", "32"), stringCard("ZQUANTIZ", "NO_DITHER"), valueCard("ZDITHER0", "1"),
       valueCard("ZBLANK", "-32768"), stringCard("EXTNAME", "COMPRESSED_IMAGE"),
       valueCard("BZERO", "32768"), stringCard("OBJECT", "M31"), rawCard("HISTORY kept"),
       // A keyword that begins with END is kept as any other.
       stringCard("ENDIAN", "04:03:02:01"),
       // The second ZBITPIX is no second BITPIX.
       valueCard("ZBITPIX", "32"), stringCard("ZHECKSUM", "0123456789abcdef"),
       stringCard("ZDATASUM", "42"), stringCard("CHECKSUM", "fedcba9876543210"),
       stringCard("DATASUM", "7")});
  const FitsHeader image = compressedImageHeader(table);
  EXPECT_EQ(image.text.size() % kBlockSize, 0u);
  // The count covers the padding too. The 14 cards expected below, END among them, take 1120
  // bytes, so the text is one block of 2880 bytes and the count is 36.
  EXPECT_EQ(image.cardCount * kCardSize, static_cast<int64_t>(image.text.size()));
  // Values from the Z cards take the place of the table's own, so CHECKSUM comes from ZHECKSUM and
  // not from the table's CHECKSUM. The comment of ZBITPIX moves along with its value. EXTNAME is
  // dropped because COMPRESSED_IMAGE names the table, not the image.
  EXPECT_EQ(
      cardsOf(image),
      trimmed({stringCard("XTENSION", "IMAGE"), valueCard("BITPIX", "16", "of the image"),
               valueCard("NAXIS", "2"), valueCard("NAXIS1", "5"), valueCard("NAXIS2", "3"),
               valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1"), valueCard("BZERO", "32768"),
               stringCard("OBJECT", "M31"), rawCard("HISTORY kept"),
               stringCard("ENDIAN", "04:03:02:01"), stringCard("CHECKSUM", "0123456789abcdef"),
               stringCard("DATASUM", "42"), "END"}));
  // ZBLANK does not become a card of the image header, so the null value has to be asked of the
  // table's header.
  EXPECT_EQ(compressedNullValue(table), -32768.0L);
}

TEST(CompressedHeader, RequiredCardsTheTableLacksAreWrittenAnew) {
  // As a primary image compressed: ZSIMPLE and ZEXTEND, no ZTENSION, ZPCOUNT or
  // ZGCOUNT; a name of the image's own stays.
  const FitsHeader image = compressedImageHeader(headerOf(
      {stringCard("XTENSION", "BINTABLE"), valueCard("ZIMAGE", "T"), valueCard("ZSIMPLE", "T"),
       valueCard("ZBITPIX", "-32"), valueCard("ZNAXIS", "1"), valueCard("ZNAXIS1", "10"),
       valueCard("ZEXTEND", "T"), stringCard("EXTNAME", "SCIENCE")}));
  // ZBITPIX and the ZNAXIS cards are carried over, while XTENSION, PCOUNT and GCOUNT have no Z
  // card to come from and get fixed texts with their own comments. Those texts are compared in
  // full, so a change of wording or column in the code fails here. ZSIMPLE and ZEXTEND leave
  // nothing behind.
  EXPECT_EQ(cardsOf(image),
            trimmed({rawCard("XTENSION= 'IMAGE   '           / IMAGE extension"),
                     valueCard("BITPIX", "-32"), valueCard("NAXIS", "1"), valueCard("NAXIS1", "10"),
                     rawCard("PCOUNT  =                    0 / required keyword; must = 0"),
                     rawCard("GCOUNT  =                    1 / required keyword; must = 1"),
                     stringCard("EXTNAME", "SCIENCE"), "END"}));
  // Without a ZBLANK card there is no value at all, rather than 0, which could be a real null
  // value.
  EXPECT_EQ(compressedNullValue(image), std::nullopt);
}

TEST(CompressedHeader, CardsThatNoDecompressorTakesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> cards;
    std::string error;  // empty: accepted
  };
  // ZNAMEn names a parameter and the ZVALn of the same number holds its value, which is why the
  // messages give both, as in BYTEPIX (ZVAL2). Values are judged for BLOCKSIZE and BYTEPIX, while
  // a 0 for SCALE or SMOOTH passes.
  const std::vector<Case> cases = {
      {"row tiles", {valueCard("ZTILE1", "100"), valueCard("ZTILE2", "1")}, ""},
      {"a tile size of 0",
       {valueCard("ZTILE1", "100"), valueCard("ZTILE2", "0")},
       "has a compressed image whose ZTILE2 is no tile size (a number from 1 on)"},
      {"a tile size below 1",
       {valueCard("ZTILE1", "0.5")},
       "has a compressed image whose ZTILE1 "
       "is no tile size (a number from 1 on)"},
      {"a tile size that is no number",
       {stringCard("ZTILE1", "ten")},
       "has a compressed image whose ZTILE1 is no tile size (a number from 1 on)"},
      {"Rice parameters",
       {stringCard("ZNAME1", "BLOCKSIZE"), valueCard("ZVAL1", "32"),
        stringCard("ZNAME2", "BYTEPIX"), valueCard("ZVAL2", "2")},
       ""},
      {"a block size of 0",
       {stringCard("ZNAME1", "BLOCKSIZE"), valueCard("ZVAL1", "0")},
       "has a compressed image whose BLOCKSIZE (ZVAL1) cannot be decompressed"},
      {"3 bytes a sample",
       {stringCard("ZNAME1", "BLOCKSIZE"), valueCard("ZVAL1", "16"),
        stringCard("ZNAME2", "BYTEPIX"), valueCard("ZVAL2", "3")},
       "has a compressed image whose BYTEPIX (ZVAL2) cannot be decompressed"},
      {"other parameters, whatever their values",
       {stringCard("ZNAME1", "SCALE"), valueCard("ZVAL1", "0"), stringCard("ZNAME2", "SMOOTH"),
        valueCard("ZVAL2", "0")},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> cards = {stringCard("XTENSION", "BINTABLE"), valueCard("ZIMAGE", "T")};
    cards.insert(cards.end(), c.cards.begin(), c.cards.end());
    const Status status = checkCompressionCards(headerOf(cards));
    // An accepted header has an empty message, so one comparison covers both outcomes and also
    // pins the wording of each refusal.
    EXPECT_EQ(status.message(), c.error);
  }
}

TEST(CompressedHeader, TheDeclaredTileIsTheLargestTheCardsAllow) {
  // A 100 x 50 x 4 image without tile cards, to which each case adds its own. The bitpix and the
  // algorithm checked in the loop come from this list and are the same for each case.
  const std::vector<std::string> image = {
      stringCard("XTENSION", "BINTABLE"), valueCard("ZIMAGE", "T"),
      valueCard("ZBITPIX", "32"),         stringCard("ZCMPTYPE", "HCOMPRESS_1"),
      valueCard("ZNAXIS", "3"),           valueCard("ZNAXIS1", "100"),
      valueCard("ZNAXIS2", "50"),         valueCard("ZNAXIS3", "4")};
  const struct {
    const char* what;
    std::vector<std::string> cards;
    // The size of the table's data, handed to declaredTileOf. It is the result when no column
    // states a length, and the upper limit when one does: 99999 declared bytes come out as 9000.
    uint64_t dataBytes;
    // The product of the tile's sides, each held between 1 and its axis. ZTILE1 = 1000 is cut to
    // 100, ZTILE2 = 20 stays and ZTILE3 = 0 counts as 1, which gives 2000. Without ZTILEn a tile
    // is one row, 100 x 1 x 1.
    int64_t samples;
    // The longest data column decides, measured in bytes: 1PB(700) is 700 bytes, and 1QJ(300) is
    // 300 elements of 4 bytes, so 1200. ZSCALE would come to 40,000 bytes but holds no compressed
    // data and is passed over.
    uint64_t compressedBytes;
  } kCases[] = {
      {"no ZTILEn: rows of ZNAXIS1, no TFORMn: all the data", {}, 9000, 100, 9000},
      {"ZTILEn within their axes",
       {valueCard("ZTILE1", "1000"), valueCard("ZTILE2", "20"), valueCard("ZTILE3", "0")},
       9000,
       100 * 20 * 1,
       9000},
      {"the longest data column's TFORMn, in its element's bytes",
       {valueCard("TFIELDS", "3"), stringCard("TTYPE1", "COMPRESSED_DATA"),
        stringCard("TFORM1", "1PB(700)"), stringCard("TTYPE2", "GZIP_COMPRESSED_DATA"),
        stringCard("TFORM2", "1QJ(300)"), stringCard("TTYPE3", "ZSCALE"),
        stringCard("TFORM3", "1PD(5000)")},
       9000,
       100,
       1200},
      {"a TFORMn beyond the data: all the data",
       {valueCard("TFIELDS", "1"), stringCard("TTYPE1", "COMPRESSED_DATA"),
        stringCard("TFORM1", "1PB(99999)")},
       9000,
       100,
       9000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> cards = image;
    cards.insert(cards.end(), c.cards.begin(), c.cards.end());
    const DeclaredTile tile = declaredTileOf(headerOf(cards), c.dataBytes);
    EXPECT_EQ(tile.samples, c.samples);
    EXPECT_EQ(tile.bitpix, 32);
    EXPECT_EQ(tile.algorithm, "HCOMPRESS_1");
    EXPECT_EQ(tile.compressedBytes, c.compressedBytes);
  }
}

}  // namespace
}  // namespace fitsfloat
