/*
 * Runs rewriteOutputCards on small headers built in memory and compares the text, which it edits
 * in place, card by card. A HeaderInfo filled in by hand tells it where the cards are and what
 * BITPIX and BLANK were, so nothing here depends on parsing a header.
 */
#include "header/card_editing.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fits_builder.h"

namespace fitsfloat {
namespace {

TEST(CardEditing, RewritesTheScalingCardsAndKeepsTheirComments) {
  FitsHeader header{
      headerText({valueCard("BITPIX", "16", "bits per pixel"), valueCard("BSCALE", "2.5", "scale"),
                  valueCard("BZERO", "32768", "offset"), valueCard("BLANK", "-1")}),
      36};
  // Kept because the rewrite changes header.text itself; it also supplies the second header below.
  const std::string before = header.text;
  HeaderInfo info;
  info.bitpix = 16;
  // Positions count bytes from 1, so card n starts at 80 * (n - 1) + 1: 1, 81, 161 and 241 here.
  // The substr calls below count from 0.
  info.bitpixCardPos = 1;
  info.bscaleCardPos = 81;
  info.bzeroCardPos = 161;
  info.blankCardPos = 241;
  info.blank = -1;
  rewriteOutputCards(header, info);
  EXPECT_EQ(header.text.substr(0, 80), rawCard("BITPIX  =                  -32 / bits per pixel"));
  EXPECT_EQ(header.text.substr(80, 80), rawCard("BSCALE  =     1.00000000000E00 / scale"));
  EXPECT_EQ(header.text.substr(160, 80), rawCard("BZERO   =     0.00000000000E00 / offset"));
  EXPECT_EQ(header.text.substr(240, 80),
            rawCard("COMMENT   BLANK = -1 marked the null pixels of the integer data; they are NaN "
                    "now"));
  EXPECT_EQ(header.text.substr(320), before.substr(320));

  // Float data have no BLANK card to rewrite, and a card not found is skipped.
  FitsHeader floats{before, 36};
  info.bitpix = -32;
  // Position 0 stands for a card not found, so the BSCALE card keeps its 2.5. blankCardPos is
  // still 241: BLANK stays because bitpix is negative, not for want of a position.
  info.bscaleCardPos = 0;
  rewriteOutputCards(floats, info);
  EXPECT_EQ(floats.text.substr(80, 80), before.substr(80, 80));
  EXPECT_EQ(floats.text.substr(240), before.substr(240));
}

TEST(CardEditing, TheBlankCardOfEveryIntegerTypeBecomesAComment) {
  const struct {
    int16_t bitpix;
    long double blank;
    std::string comment;  // the BLANK card afterwards
  } kCases[] = {
      {8, 255,
       "COMMENT   BLANK = 255 marked the null pixels of the integer data; they are NaN now"},
      {32, -2147483648.0L,  // cut at the card's end, as a long 16-bit value is
       "COMMENT   BLANK = -2147483648 marked the null pixels of the integer data; they a"},
      {64, 7, "COMMENT   BLANK = 7 marked the null pixels of the integer data; they are NaN now"},
      {8, 256,  // outside the samples' range: no pixel was null
       "COMMENT   BLANK marked no pixel: its value lies outside the range of the integer data"},
      {-64, 7, valueCard("BLANK", "7")},  // float data: left as it is
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.comment);
    // The card says 7 in each case while info.blank varies, so a result such as "BLANK = 255"
    // shows that the value comes from info and not from the card's text.
    FitsHeader header{headerText({valueCard("BLANK", "7")}), 36};
    HeaderInfo info;
    info.bitpix = c.bitpix;
    info.blankCardPos = 1;
    info.blank = c.blank;
    rewriteOutputCards(header, info);
    EXPECT_EQ(header.text.substr(0, 80), rawCard(c.comment));
  }
}

// Byte 91 of 100 leaves room for 10 characters, just "BITPIX  = ". The text must keep its length:
// a whole card written there would make it 170 bytes long.
TEST(CardEditing, AReplacementIsCutAtTheEndOfTheText) {
  FitsHeader header{std::string(100, 'x'), 36};
  HeaderInfo info;
  info.bitpixCardPos = 91;
  rewriteOutputCards(header, info);
  EXPECT_EQ(header.text, std::string(90, 'x') + "BITPIX  = ");
}

}  // namespace
}  // namespace fitsfloat
