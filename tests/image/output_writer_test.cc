#include "image/output_writer.h"

#include <gtest/gtest.h>

#include "testing/fits_builder.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

TEST(OutputWriter, PaddingCompletesTheLastBlock) {
  const struct {
    int64_t columns, rows, padding;
  } kCases[] = {
      {72, 10, 0},           // the data fill their block exactly
      {1, 1, 2876},          // one sample
      {100, 100, 320},       // 40,000 data bytes
      {5003, 6733, 4},       // data length beyond 2^27
      {32767, 32767, 2684},  // data length beyond the 32-bit range
      {0, 5, 0},             // no data
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(paddingLength(4 * c.columns * c.rows), c.padding);
  }
}

TEST(OutputWriter, RewritesTheScalingCardsAndKeepsTheirComments) {
  FitsHeader header{
      headerText({valueCard("BITPIX", "16", "bits per pixel"), valueCard("BSCALE", "2.5", "scale"),
                  valueCard("BZERO", "32768", "offset"), valueCard("BLANK", "-1")}),
      36};
  const std::string before = header.text;
  HeaderInfo info;
  info.bitpix = 16;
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
  info.bscaleCardPos = 0;
  rewriteOutputCards(floats, info);
  EXPECT_EQ(floats.text.substr(80, 80), before.substr(80, 80));
  EXPECT_EQ(floats.text.substr(240), before.substr(240));
}

TEST(OutputWriter, TheBlankCardOfEveryIntegerTypeBecomesAComment) {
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
    FitsHeader header{headerText({valueCard("BLANK", "7")}), 36};
    HeaderInfo info;
    info.bitpix = c.bitpix;
    info.blankCardPos = 1;
    info.blank = c.blank;
    rewriteOutputCards(header, info);
    EXPECT_EQ(header.text.substr(0, 80), rawCard(c.comment));
  }
}

TEST(OutputWriter, AReplacementIsCutAtTheEndOfTheText) {
  FitsHeader header{std::string(100, 'x'), 36};
  HeaderInfo info;
  info.bitpixCardPos = 91;
  rewriteOutputCards(header, info);
  EXPECT_EQ(header.text, std::string(90, 'x') + "BITPIX  = ");
}

class WriteOutputTest : public testing::Test {
 protected:
  Status write(const FitsHeader& header, int64_t dataStart, const std::vector<int16_t>& samples) {
    files_.put("in.fit",
               std::string(static_cast<size_t>(dataStart - 1), ' ') + bigEndian16(samples));
    std::unique_ptr<File> input;
    EXPECT_TRUE(files_.open("in.fit", Files::Mode::kReadExisting, &input).ok());
    PixelConversion pixels(*input, "in.fit", dataStart, static_cast<int64_t>(samples.size()),
                           PixelScaling{*sampleTypeFor(16), 1, 0});
    int64_t dataLength = 4 * static_cast<int64_t>(samples.size());
    return writeOutputFile(files_, "out.fit", header, dataStart,
                           static_cast<int64_t>(samples.size()), pixels, paddingLength(dataLength));
  }

  MemoryFiles files_;
};

TEST_F(WriteOutputTest, WritesHeaderDataAndPaddingOverAnOlderFile) {
  files_.put("out.fit", std::string(20000, 'o'));
  FitsHeader header{headerText({valueCard("BITPIX", "-32")}), 36};
  ASSERT_TRUE(write(header, 2881, {1, -2}).ok());
  EXPECT_EQ(files_.content("out.fit"), header.text + paddedToBlock(bigEndian32({1.0f, -2.0f})));
}

TEST_F(WriteOutputTest, DataGoToTheDataStartAfterAShortHeader) {
  FitsHeader header{std::string(2900, 'h'), 72};  // the input ended inside its END block
  ASSERT_TRUE(write(header, 5761, {3}).ok());
  EXPECT_EQ(files_.content("out.fit"),
            header.text + std::string(5760 - 2900, '\0') + paddedToBlock(bigEndian32({3.0f})));
  // Without data the header still takes its whole block.
  ASSERT_TRUE(write(header, 5761, {}).ok());
  EXPECT_EQ(files_.content("out.fit"), header.text + std::string(5760 - 2900, '\0'));
}

TEST_F(WriteOutputTest, FailuresAreReported) {
  FitsHeader header{headerText({}), 36};
  files_.put("held.fit", "kept");
  std::unique_ptr<File> held;
  ASSERT_TRUE(files_.open("held.fit", Files::Mode::kReadExisting, &held).ok());
  files_.put("in.fit", "");
  std::unique_ptr<File> input;
  ASSERT_TRUE(files_.open("in.fit", Files::Mode::kReadExisting, &input).ok());
  PixelConversion pixels(*input, "in.fit", 2881, 1, PixelScaling{*sampleTypeFor(16), 1, 0});

  EXPECT_EQ(writeOutputFile(files_, "held.fit", header, 2881, 1, pixels, 2876).message(),
            "cannot open output file 'held.fit': the file is already open in this run");
  EXPECT_EQ(files_.content("held.fit"), "kept");

  files_.limitSize("full.fit", 3000);
  EXPECT_EQ(writeOutputFile(files_, "full.fit", header, 2881, 1, pixels, 2876).message(),
            "cannot write output file 'full.fit': No space left on device");
}

TEST_F(WriteOutputTest, ManyBlocksLandInOrderAndAFullDiskStopsThem) {
  // More samples than two workers convert in one step each, and a last
  // block that is not full.
  std::vector<int16_t> samples(3 * 524288 + 5);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7919);
  std::vector<float> values(samples.begin(), samples.end());
  FitsHeader header{headerText({}), 36};
  ASSERT_TRUE(write(header, 2881, samples).ok());
  EXPECT_TRUE(files_.content("out.fit") == header.text + paddedToBlock(bigEndian32(values)));

  files_.limitSize("out.fit", 2880 + 4 * 524288 + 100);
  EXPECT_EQ(write(header, 2881, samples).message(),
            "cannot write output file 'out.fit': No space left on device");
}

}  // namespace
}  // namespace fitsfloat
