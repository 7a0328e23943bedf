#include "image/sample_converter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>

#include "platform/process.h"

namespace fitsfloat {
namespace {

std::vector<unsigned char> bigEndianWords(const std::vector<uint32_t>& words) {
  std::vector<unsigned char> bytes;
  for (uint32_t word : words) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<unsigned char>(word >> shift));
  }
  return bytes;
}

// Converts `in` both ways and reports the first sample whose bits differ.
::testing::AssertionResult sameAsTheRule(const PixelScaling& scaling,
                                         const std::vector<unsigned char>& in) {
  size_t size = static_cast<size_t>(bytesPerSample(scaling.bitpix));
  size_t count = in.size() / size;
  std::vector<unsigned char> fast(count * 4), exact(count * 4);
  SampleConverter(scaling).convert(in.data(), count, fast.data());
  convertSamplesExact(scaling, in.data(), count, exact.data());
  for (size_t i = 0; i < count; ++i) {
    if (std::memcmp(&fast[4 * i], &exact[4 * i], 4) != 0) {
      uint32_t sample = 0;
      for (size_t b = 0; b < size; ++b) sample = sample << 8 | in[i * size + b];
      return ::testing::AssertionFailure()
             << "sample " << std::hex << sample << " of bscale " << std::hexfloat << scaling.bscale
             << ", bzero " << scaling.bzero;
    }
  }
  return ::testing::AssertionSuccess();
}

// Scale and offset pairs that stress the arithmetic: the usual ones, wide
// exponent gaps between the product and the offset, values whose sums sit on
// ties, negative and tiny and huge ones.
const std::vector<std::pair<float, float>> kScalings = {
    {1.0f, 0.0f},
    {1.0f, 32768.0f},
    {2.5f, 10.0f},
    {-1.0f, -32768.0f},
    {0.1f, 0.3f},
    {0x1.4b7b2p+23f, -0x1.5bde4ep-25f},  // double arithmetic would round twice here
    {0x1p-24f, 1.0f},                    // sums on midpoints between singles
    {0x1.fffffep+127f, 0.0f},            // products overflow
    {0x1p-140f, 0x1p-149f},              // subnormal results
    {3.0f, 0x1p+25f},
    {-0x1.000002p-20f, 0x1.000002p+3f},
    {0.0f, -0.0f},
    {std::numeric_limits<float>::infinity(), 1.0f},
    {1.0f, std::numeric_limits<float>::quiet_NaN()},
};

TEST(SampleConverter, SixteenBitSamplesMatchTheRuleForEverySample) {
  setFloatingPointEnvironment();
  std::vector<unsigned char> all;
  for (uint32_t sample = 0; sample < 65536; ++sample) {
    all.push_back(static_cast<unsigned char>(sample >> 8));
    all.push_back(static_cast<unsigned char>(sample));
  }
  for (auto [bscale, bzero] : kScalings) {
    for (bool hasBlank : {false, true}) {
      PixelScaling scaling{16, bscale, bzero, hasBlank, -32768};
      EXPECT_EQ(SampleConverter(scaling).path(), SampleConverter::Path::kTable);
      EXPECT_TRUE(sameAsTheRule(scaling, all));
    }
  }
}

// Every exponent with edge and random significands, both signs, the special
// values, NaNs with payloads; then random bit patterns.
std::vector<uint32_t> floatPatterns() {
  std::vector<uint32_t> words;
  std::mt19937 random(7);
  for (uint32_t sign : {0u, 0x80000000u}) {
    for (uint32_t exponent = 0; exponent < 256; ++exponent) {
      for (uint32_t significand : {0u, 1u, 2u, 0x400000u, 0x400001u, 0x7FFFFFu, 0x7FFFFEu}) {
        words.push_back(sign | exponent << 23 | significand);
      }
      for (int i = 0; i < 64; ++i) words.push_back(sign | exponent << 23 | (random() & 0x7FFFFFu));
    }
  }
  for (int i = 0; i < (1 << 20); ++i) words.push_back(static_cast<uint32_t>(random()));
  return words;
}

TEST(SampleConverter, FloatSamplesMatchTheRuleOnEveryPath) {
  setFloatingPointEnvironment();
  const std::vector<unsigned char> in = bigEndianWords(floatPatterns());
  for (auto [bscale, bzero] : kScalings) {
    PixelScaling scaling{-32, bscale, bzero};
    EXPECT_TRUE(sameAsTheRule(scaling, in));
  }
}

TEST(SampleConverter, EachImageGetsTheCheapestExactPath) {
  const struct {
    PixelScaling scaling;
    SampleConverter::Path path;
  } kCases[] = {
      {{16, 2.5f, 10.0f}, SampleConverter::Path::kTable},
      {{-32, 1.0f, 0.0f}, SampleConverter::Path::kIdentity},
      {{-32, 2.5f, 10.0f}, SampleConverter::Path::kExact},
      {{-32, 1.0f, -0.0f}, SampleConverter::Path::kExact},  // -0 + -0 stays -0
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SampleConverter(c.scaling).path(), c.path);
  }
}

}  // namespace
}  // namespace fitsfloat
