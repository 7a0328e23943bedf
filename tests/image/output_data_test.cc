/*
 * Checks the conversion of FITS samples to big-endian single-precision floats, first on bytes in
 * memory and then through StoredImageData reading from a file. The memory tests pass through
 * convert(), which hands a row's scaling to convertSamplesExact, and compare the result with bytes
 * built by bigEndian(). The file tests count the samples, then fill output blocks, and last ask
 * whether data were lost. That order matters: the count taken first is what a later loss is
 * measured against.
 */
#include "image/output_data.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "testing/fits_builder.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

using Bytes = std::vector<unsigned char>;

// The scaling of one table row: the sample type by its BITPIX.
struct Scale {
  int16_t bitpix;
  // A converted value is bscale times the sample, plus bzero: the bytes FF FE are -2 at 16 bits,
  // and with 2.5 and -1 they give -6.
  float bscale;
  float bzero;
  // Compared with the stored integer before scaling; a sample equal to it becomes NaN. Rows
  // without one leave it empty.
  std::optional<int64_t> blank = std::nullopt;
};

// The sample type is dereferenced unchecked, so bitpix must be one that sampleTypeFor knows. The
// count is a whole division, so trailing bytes that do not fill a sample are ignored, and each
// sample yields four output bytes whatever its input width.
Bytes convert(const Scale& scale, const Bytes& in) {
  const PixelScaling scaling{*sampleTypeFor(scale.bitpix), scale.bscale, scale.bzero, scale.blank};
  size_t count = in.size() / static_cast<size_t>(scaling.type.bytes);
  Bytes out(count * 4);
  convertSamplesExact(scaling, in.data(), count, out.data());
  return out;
}

// Works on the bit pattern, so the order of the bytes does not depend on the machine, and plus and
// minus zero give different bytes.
Bytes bigEndian(float value) {
  auto bits = std::bit_cast<uint32_t>(value);
  return {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
          static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
}

TEST(PixelConversion, DecodesBigEndianSamplesAndScalesThem) {
  const float kInf = std::numeric_limits<float>::infinity();
  // Several rows sit on rounding edges. The 32-bit tie is 2^24 + 1, halfway between the singles
  // 2^24 and 2^24 + 2, and goes to the even 2^24. The highest unsigned 32-bit value, 2^32 - 1, has
  // no single of its own and becomes 2^32.
  const struct {
    const char* what;
    Scale scaling;
    // Exactly one sample in each row, so the result is always four bytes.
    Bytes in;
    float want;
  } kCases[] = {
      {"lowest 16-bit value, unsigned offset", {16, 1, 32768}, {0x80, 0x00}, 0.0f},
      {"highest 16-bit value, unsigned offset", {16, 1, 32768}, {0x7F, 0xFF}, 65535.0f},
      {"zero, unsigned offset", {16, 1, 32768}, {0x00, 0x00}, 32768.0f},
      {"scaled", {16, 2.5f, -1}, {0xFF, 0xFE}, -6.0f},
      {"single-precision bytes", {-32, 1, 0}, {0xC0, 0x20, 0x00, 0x00}, -2.5f},
      {"minus zero plus zero is plus zero", {-32, 1, 0}, {0x80, 0x00, 0x00, 0x00}, 0.0f},
      {"overflow gives infinity", {-32, 4, 0}, {0x7F, 0x7F, 0xFF, 0xFF}, kInf},
      {"infinity stays", {-32, 2.5f, 10}, {0xFF, 0x80, 0x00, 0x00}, -kInf},
      // The exact sum needs more than 53 bits: arithmetic in double would
      // round twice and give -0x1.a8b5cp+34.
      {"one rounding to extended, then to single",
       {16, 0x1.4b7b2p+23f, -0x1.5bde4ep-25f},
       {0xF5, 0xC0},  // -2624
       -0x1.a8b5c2p+34f},
      {"a blank sample is NaN", {16, 1, 32768, -32768}, {0x80, 0x00}, NAN},
      {"other samples are not", {16, 1, 32768, -32768}, {0x80, 0x01}, 1.0f},
      {"8-bit samples are unsigned", {8, 1, 0}, {0xFF}, 255.0f},
      {"8-bit signed by convention", {8, 1, -128}, {0x00}, -128.0f},
      {"8-bit blank", {8, 1, -128, 255}, {0xFF}, NAN},
      {"32-bit unsigned by convention, lowest", {32, 1, 0x1p31f}, {0x80, 0, 0, 0}, 0.0f},
      {"32-bit unsigned by convention, highest rounds up",
       {32, 1, 0x1p31f},
       {0x7F, 0xFF, 0xFF, 0xFF},
       0x1p32f},
      {"32-bit tie goes to even", {32, 1, 0}, {0x01, 0x00, 0x00, 0x01}, 0x1p24f},
      {"32-bit scaled", {32, 0.5f, 1}, {0xFF, 0xFF, 0xFF, 0xFC}, -1.0f},
      {"32-bit blank", {32, 1, 0, -1}, {0xFF, 0xFF, 0xFF, 0xFF}, NAN},
      {"64-bit unsigned by convention, lowest",
       {64, 1, 0x1p63f},
       {0x80, 0, 0, 0, 0, 0, 0, 0},
       0.0f},
      {"64-bit unsigned by convention, highest",
       {64, 1, 0x1p63f},
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       0x1p64f},
      {"64-bit scaled", {64, -2, 3}, {0, 0, 0, 0, 0, 0, 0, 5}, -7.0f},
      {"64-bit blank", {64, 1, 0, INT64_MIN}, {0x80, 0, 0, 0, 0, 0, 0, 0}, NAN},
      {"double bytes", {-64, 1, 0}, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}, -2.5f},
      {"double minus zero plus zero is plus zero", {-64, 1, 0}, {0x80, 0, 0, 0, 0, 0, 0, 0}, 0.0f},
      {"double beyond the single range", {-64, 1, 0}, {0x7E, 0x37, 0xE4, 0x3C, 0, 0, 0, 0}, kInf},
      {"double on a tie goes to even",
       {-64, 1, 0},
       {0x3F, 0xF0, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00},  // 1 + 3 x 2^-24
       0x1.000004p0f},
      // 1 + 2^-47 times 1 + 2^-23 is 1 + 2^-23 + 2^-47 + 2^-70: the product
      // rounds to extended precision first, so the sum lands on the tie
      // 2^-23 + 2^-47 and goes to even; the exact sum would round up.
      {"a double product rounds once before the sum",
       {-64, 0x1.000002p0f, -1},
       {0x3F, 0xF0, 0, 0, 0, 0, 0, 0x20},
       0x1p-23f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes got = convert(c.scaling, c.in);
    // NaN has many bit patterns and equals nothing, itself included, so these rows ask only
    // whether the result is a NaN.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(std::bit_cast<float>(uint32_t{got[0]} << 24 | uint32_t{got[1]} << 16 |
                                                  uint32_t{got[2]} << 8 | got[3])));
    } else {
      // Compares bytes, not floats: as floats, minus zero would equal the plus zero that some rows
      // demand.
      EXPECT_EQ(got, bigEndian(c.want));
    }
  }
}

TEST(PixelConversion, NanSamplesStayNan) {
  Scale scaling{-32, 2.5f, 10};
  // Two samples, each with all exponent bits set and a significand that is not zero: a positive
  // NaN with a payload, and a negative one that differs from minus infinity only in its lowest
  // bit.
  Bytes got = convert(scaling, {0x7F, 0xC0, 0x12, 0x34, 0xFF, 0x80, 0x00, 0x01});
  for (size_t i = 0; i < got.size(); i += 4) {
    uint32_t bits = uint32_t{got[i]} << 24 | uint32_t{got[i + 1]} << 16 |
                    uint32_t{got[i + 2]} << 8 | got[i + 3];
    // On failure this prints a byte offset, so 4 means the second sample.
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(bits))) << i;
  }
}

class PixelReadTest : public testing::Test {
 protected:
  // Converts the whole image from an input of `header` bytes then `data`.
  Bytes convertImage(size_t header, const std::string& data, int64_t samples,
                     int64_t* samplesRead) {
    // The data are read from byte 2880 whatever the header's length, so a header of 100 bytes with
    // no data puts their start past the end of the file.
    files_.put("in.fit", std::string(header, ' ') + data);
    std::unique_ptr<File> input;
    EXPECT_TRUE(files_.open("in.fit", Files::Mode::kReadExisting, &input).ok());
    StoredImageData pixels(*input, 2880, samples, PixelScaling{*sampleTypeFor(16), 1, 0});
    EXPECT_TRUE(pixels.countSamplesRead(samplesRead).ok());
    Bytes out(static_cast<size_t>(samples) * 4);
    // Two blocks, to show that a later block starts where the first ended.
    size_t half = static_cast<size_t>(samples) / 2;
    ByteBuffer scratch;
    // Offsets and lengths given to fill count output bytes, four to a sample, not input bytes.
    // With 3 samples, half is 1: the first call makes bytes 0 to 3 and the second the 8 bytes from
    // 4. With no samples both calls are for zero bytes.
    EXPECT_TRUE(pixels.fill(0, half * 4, scratch, out.data()).ok());
    EXPECT_TRUE(pixels
                    .fill(half * 4, (static_cast<size_t>(samples) - half) * 4, scratch,
                          out.data() + half * 4)
                    .ok());

    return out;
  }

  MemoryFiles files_;
};

TEST_F(PixelReadTest, ShortDataKeepTheirBytesAndMissingSamplesAreZero) {
  const struct {
    const char* what;
    size_t header;
    // Data with zero bytes need the length spelled out, since a plain literal ends at its first
    // zero byte.
    std::string data;
    int64_t samples;
    // Counts whole samples only. In the row that is one byte short, three bytes hold 1 whole
    // sample, yet the odd byte 0x12 is still used, with zero as its low byte: 0x1200 is 4608.
    int64_t samplesRead;
    std::vector<float> want;
  } kCases[] = {
      {"whole data, more in the file",
       2880,
       std::string("\x00\x01\x00\x02\x00\x03\x7F", 7),
       3,
       3,
       {1, 2, 3}},
      {"one byte short: high byte 0x12", 2880, std::string("\x00\x01\x12", 3), 2, 1, {1, 4608}},
      {"data start past the end", 100, "", 2, 0, {0, 0}},
      {"no samples", 2880, "\x00\x01", 0, 0, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Starts at a value no row expects, so a count that was never stored cannot pass for the
    // expected 0.
    int64_t samplesRead = -1;
    Bytes got = convertImage(c.header, c.data, c.samples, &samplesRead);
    EXPECT_EQ(samplesRead, c.samplesRead);
    Bytes want;
    for (float value : c.want) {
      Bytes bytes = bigEndian(value);
      want.insert(want.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(PixelReadTest, AnInputShortenedDuringTheConversionIsNoticed) {
  files_.put("in.fit", std::string(2880, ' ') + bigEndian16({1, 2, 3}));
  std::unique_ptr<File> input;
  ASSERT_TRUE(files_.open("in.fit", Files::Mode::kReadExisting, &input).ok());
  // Asks for four samples where the file holds three, so one is missing before anything is cut.
  StoredImageData pixels(*input, 2880, 4, PixelScaling{*sampleTypeFor(16), 1, 0});
  int64_t samplesRead = 0;
  ASSERT_TRUE(pixels.countSamplesRead(&samplesRead).ok());
  EXPECT_EQ(samplesRead, 3);
  // Another program cuts the file after the samples were counted.
  files_.put("in.fit", std::string(2880, ' ') + bigEndian16({1}));
  ByteBuffer scratch;
  std::vector<unsigned char> out(16);
  // fill succeeds although the input has shrunk, and puts zeros where bytes are missing. Only
  // checkNothingWasLost tells of the loss, so a caller must ask it after the last fill.
  ASSERT_TRUE(pixels.fill(0, 16, scratch, out.data()).ok());
  // The count found 3 samples, 6 bytes, and the cut file holds 2, which leaves 4 lost. The fourth
  // sample was never there and does not add to them.
  EXPECT_EQ(pixels.checkNothingWasLost().message(),
            "was shortened while it was being converted: 4 data bytes were lost and written as "
            "zeros");

  // Data that were short from the start are no loss: the count said so.
  files_.put("in.fit", std::string(2880, ' ') + bigEndian16({1, 2, 3}));
  // A new object takes its own count from the restored file; the one above has already recorded a
  // loss.
  StoredImageData shortFromTheStart(*input, 2880, 4, PixelScaling{*sampleTypeFor(16), 1, 0});
  ASSERT_TRUE(shortFromTheStart.countSamplesRead(&samplesRead).ok());
  ASSERT_TRUE(shortFromTheStart.fill(0, 16, scratch, out.data()).ok());
  EXPECT_TRUE(shortFromTheStart.checkNothingWasLost().ok());
}

}  // namespace
}  // namespace fitsfloat
