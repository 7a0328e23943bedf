#include "convert/sample_converter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "platform/process.h"

namespace fitsfloat {
namespace {

template <typename Word>
std::vector<unsigned char> bigEndianWords(const std::vector<Word>& words) {
  std::vector<unsigned char> bytes;
  for (Word word : words) {
    for (int shift = 8 * (sizeof(Word) - 1); shift >= 0; shift -= 8)
      bytes.push_back(static_cast<unsigned char>(word >> shift));
  }
  return bytes;
}

PixelScaling scalingOf(int16_t bitpix, float bscale, float bzero,
                       std::optional<int64_t> blank = std::nullopt) {
  return PixelScaling{*sampleTypeFor(bitpix), bscale, bzero, blank};
}

// The vector units this processor can run: the baseline always, wider ones
// where it has them, so that every one the program may pick is proven here.
std::vector<VectorUnit> unitsHere() {
  std::vector<VectorUnit> units;
  for (VectorUnit unit : {VectorUnit::kSse2, VectorUnit::kAvx2}) {
    if (processorHas(unit)) units.push_back(unit);
  }
  return units;
}

// Converts `in` both ways and reports the first sample whose bits differ.
// The fast path converts in pieces of 1 to 19 samples too, so that every
// vector loop ends in every possible remainder and starts unaligned.
::testing::AssertionResult sameAsTheRule(const PixelScaling& scaling,
                                         const std::vector<unsigned char>& in,
                                         VectorUnit unit = widestVectorUnit()) {
  const auto size = static_cast<size_t>(scaling.type.bytes);
  const size_t count = in.size() / size;
  std::vector<unsigned char> fast(count * 4), pieces(count * 4), exact(count * 4);
  const SampleConverter converter(scaling, unit);
  converter.convert(in.data(), count, fast.data());
  for (size_t first = 0, piece = 1; first < count; first += piece, piece = piece % 19 + 1) {
    converter.convert(in.data() + first * size, std::min(piece, count - first),
                      pieces.data() + first * 4);
  }
  convertSamplesExact(scaling, in.data(), count, exact.data());
  for (size_t i = 0; i < count; ++i) {
    if (std::memcmp(&fast[4 * i], &exact[4 * i], 4) != 0 ||
        std::memcmp(&pieces[4 * i], &exact[4 * i], 4) != 0) {
      uint64_t sample = 0;
      for (size_t b = 0; b < size; ++b) sample = sample << 8 | in[i * size + b];
      std::ostringstream what;
      what << "BITPIX " << scaling.type.bitpix << " sample " << std::hex << sample << " of bscale "
           << std::hexfloat << scaling.bscale << ", bzero " << scaling.bzero << ", vector unit "
           << static_cast<int>(unit);
      return ::testing::AssertionFailure() << what.str();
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
  std::vector<uint16_t> all;
  for (uint32_t sample = 0; sample < 65536; ++sample) all.push_back(static_cast<uint16_t>(sample));
  const std::vector<unsigned char> in = bigEndianWords(all);
  // The table is built with the vector unit. BSCALE 1 with integer offsets
  // takes the integer vector path: the edges of its offsets, and beyond.
  std::vector<std::pair<float, float>> scalings = kScalings;
  for (float bzero : {0x1p23f, -0x1p23f, 0x1p23f + 2.0f, -0.0f, -32767.0f, 0.5f}) {
    scalings.emplace_back(1.0f, bzero);
  }
  for (VectorUnit unit : unitsHere()) {
    for (auto [bscale, bzero] : scalings) {
      for (std::optional<int64_t> blank :
           {std::optional<int64_t>(), std::optional<int64_t>(-32768), std::optional<int64_t>(7)}) {
        PixelScaling scaling = scalingOf(16, bscale, bzero, blank);
        EXPECT_TRUE(sameAsTheRule(scaling, in, unit));
      }
    }
  }
}

TEST(SampleConverter, EightBitSamplesMatchTheRuleForEverySample) {
  setFloatingPointEnvironment();
  // Every sample, then every sample again in another order (each in other
  // lanes of the vectors), and a few more for a tail of odd length.
  std::vector<unsigned char> in;
  for (int sample = 0; sample < 256; ++sample) in.push_back(static_cast<unsigned char>(sample));
  for (int i = 0; i < 256 + 5; ++i) in.push_back(static_cast<unsigned char>(i * 7 + 3));
  // BSCALE 1 with integer offsets takes the integer vector path: zero, the
  // signed-byte offset, the edges of its offsets, and beyond them.
  std::vector<std::pair<float, float>> scalings = kScalings;
  for (float bzero : {-128.0f, 1.0f, -1.0f, 12345.0f, -0.0f, 0x1p23f, -0x1p23f, 0x1p23f + 2.0f,
                      -0x1p23f - 2.0f, 0.5f, -127.5f}) {
    scalings.emplace_back(1.0f, bzero);
  }
  for (VectorUnit unit : unitsHere()) {
    for (auto [bscale, bzero] : scalings) {
      for (std::optional<int64_t> blank :
           {std::optional<int64_t>(), std::optional<int64_t>(0), std::optional<int64_t>(255),
            std::optional<int64_t>(128)}) {
        PixelScaling scaling = scalingOf(8, bscale, bzero, blank);
        EXPECT_TRUE(sameAsTheRule(scaling, in, unit));
      }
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
  for (VectorUnit unit : unitsHere()) {
    for (auto [bscale, bzero] : kScalings) {
      EXPECT_TRUE(sameAsTheRule(scalingOf(-32, bscale, bzero), in, unit));
    }
  }
}

// Sums that double arithmetic rounds onto a midpoint between two singles:
// - the products (2^12 + 1)^2 = 2^24 + 2^13 + 1 times a power of two are
//   midpoints themselves, and an offset far below them makes the sum inexact:
//   offsets just over, on and under half a unit of the extended format, well
//   under it, of both signs, and ones that put the sums among the subnormal
//   singles or past the largest;
// - the product 13325 x 80581 x 2^-180 = 2^-150 + 2^-180 plus 2^-127 is
//   rounded in double (a tie, to even) onto 2^-127 + 2^-150: a midpoint among
//   the subnormal singles, which the rule rounds up and double arithmetic
//   would round down.
// The samples are these factors times every power of two, and neighbours.
// Double arithmetic alone gets some of these wrong, so the vector path must
// leave them to the rule.
TEST(SampleConverter, ScaledFloatSumsOnMidpointsMatchTheRule) {
  setFloatingPointEnvironment();
  std::vector<uint32_t> words;
  for (uint32_t sign : {0u, 0x80000000u}) {
    for (uint32_t exponent = 1; exponent < 255; ++exponent) {
      // 4097, 13325 x 2^k and neighbours
      for (uint32_t significand : {0x000800u, 0x0007FFu, 0x000801u, 0x7FF800u, 0x503400u}) {
        words.push_back(sign | exponent << 23 | significand);
      }
    }
  }
  const std::vector<unsigned char> in = bigEndianWords(words);
  const struct {
    float scale;
    std::vector<float> offsets;
  } kCases[] = {
      {4097.0f,
       {0x1p-38f, 0x1p-39f, 0x1p-40f, -0x1p-38f, -0x1p-40f, 0x1p-60f, 0x1p-149f, 0x1p20f,
        0x1.fffffep127f, -0x1p-140f}},
      {80581.0f * 0x1p-90f, {0x1p-127f, -0x1p-127f, 0x1p-126f}},
  };
  for (const auto& c : kCases) {
    bool doubleAloneDiffers = false;
    for (float offset : c.offsets) {
      SCOPED_TRACE(testing::Message() << std::hexfloat << c.scale << " " << offset);
      const PixelScaling scaling = scalingOf(-32, c.scale, offset);
      for (VectorUnit unit : unitsHere()) {
        EXPECT_EQ(SampleConverter(scaling, unit).path(), SampleConverter::Path::kScaledVector);
        EXPECT_TRUE(sameAsTheRule(scaling, in, unit));
      }
      std::vector<unsigned char> exact(words.size() * 4);
      convertSamplesExact(scaling, in.data(), words.size(), exact.data());
      for (size_t i = 0; i < words.size(); ++i) {
        const double sum = static_cast<double>(std::bit_cast<float>(words[i])) * c.scale + offset;
        const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(sum));
        doubleAloneDiffers |= bigEndianWords(std::vector<uint32_t>{bits}) !=
                              std::vector<unsigned char>(&exact[4 * i], &exact[4 * i + 4]);
      }
    }
    EXPECT_TRUE(doubleAloneDiffers) << "no sample of scale " << c.scale << " needs the rule";
  }
}

// Products far from the offset in magnitude, whose exact sums need more than
// the extended format's 64 bits and round there onto a midpoint between two
// singles: one rounding of the exact sum (a fused multiply-add) gives another
// single than the rule. The vector path must take them by the rule, however
// it computes the others.
// - products some 2^42 times the offset, found by a search over random
//   significands;
// - products just under half a unit of the offset's last place, 2^-25 times
//   it: (2^23 + a)(2^24 - 2a) = 2^47 - 2a^2, over an offset with an odd last
//   bit.
TEST(SampleConverter, ScaledFloatSumsWiderThanTheExtendedFormatMatchTheRule) {
  setFloatingPointEnvironment();
  const struct {
    float sample, scale, offset;
    float roundedOnce;  // the single nearest the exact sum, which the rule does not give
  } kCases[] = {
      {0x1.d6d0fep+0f, 0x1.f34a54p+0f, 0x1.500004p-41f, 0x1.cb210ap+1f},
      {0x1.943e0cp+0f, 0x1.49cb44p+0f, 0x1.9ffffcp-41f, 0x1.04625ap+1f},
      {0x1.9c3b88p+0f, 0x1.b0e5eep+0f, -0x1.c00008p-42f, 0x1.5c8b5ap+1f},
      {0x1.582e5p+0f, 0x1.eed5dap+0f, -0x1.ffffep-44f, 0x1.4ca472p+1f},
      {0x1.fe58d6p+0f, 0x1.077ef4p+0f, 0x1.00004p-45f, 0x1.06a52ep+1f},
      {0x1.000002p+0f, 0x1.fffffcp-25f, 0x1.000002p+0f, 0x1.000002p+0f},
      {-0x1.00000ap+0f, 0x1.ffffecp-25f, -0x1.000002p+0f, -0x1.000002p+0f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << std::hexfloat << c.sample << " " << c.scale << " " << c.offset);
    const PixelScaling scaling = scalingOf(-32, c.scale, c.offset);
    // Among zeros (which one rounding gets right), in every lane of a vector.
    std::vector<uint32_t> words(24, 0);
    for (size_t i = 0; i < words.size(); i += 3) words[i] = std::bit_cast<uint32_t>(c.sample);
    const std::vector<unsigned char> in = bigEndianWords(words);
    for (VectorUnit unit : unitsHere()) EXPECT_TRUE(sameAsTheRule(scaling, in, unit));
    unsigned char exact[4];
    convertSamplesExact(scaling, in.data(), 1, exact);
    EXPECT_NE(bigEndianWords(std::vector<uint32_t>{std::bit_cast<uint32_t>(c.roundedOnce)}),
              std::vector<unsigned char>(exact, exact + 4));
  }
}

// Every magnitude 2^k of both signs with the integers next to it, the ties
// between neighbouring singles and their neighbours at every magnitude that
// has ties (of the samples, and of the unsigned words they stand for with the
// offset 2^31), the extremes, then random integers.
std::vector<uint32_t> int32Patterns() {
  std::vector<uint32_t> words;
  std::mt19937 random(11);
  for (int k = 0; k < 32; ++k) {
    const int64_t power = int64_t{1} << k;
    for (int64_t sign : {1, -1}) {
      for (int64_t d = -3; d <= 3; ++d) words.push_back(static_cast<uint32_t>(sign * power + d));
      if (k < 24) continue;
      // Singles at this magnitude are 2^(k-23) apart: a tie lies half way.
      const int64_t spacing = int64_t{1} << (k - 23);
      for (int i = 0; i < 64; ++i) {
        const int64_t tie =
            power + static_cast<int64_t>(random() % (1u << 23)) * spacing + spacing / 2;
        for (int64_t d : {-1, 0, 1}) words.push_back(static_cast<uint32_t>(sign * (tie + d)));
      }
    }
  }
  for (int k = 24; k < 32; ++k) {
    const uint32_t spacing = uint32_t{1} << (k - 23);
    for (int i = 0; i < 64; ++i) {
      const uint32_t tie = (uint32_t{1} << k) + random() % (1u << 23) * spacing + spacing / 2;
      for (uint32_t d : {-1u, 0u, 1u}) words.push_back((tie + d) ^ 0x80000000u);
    }
  }
  for (int i = 0; i < (1 << 20); ++i) words.push_back(static_cast<uint32_t>(random()));
  return words;
}

// BSCALE 1 with the integer offsets the vector path takes, the largest of
// them and the signed zero; then offsets it must leave to the rule.
const std::vector<float> kVectorInt32Offsets = {0.0f,  -0.0f,   0x1p31f,  -0x1p31f, 1.0f,
                                                -3.0f, 0x1p52f, -0x1p52f, 0x1p40f,  1e10f};

TEST(SampleConverter, ThirtyTwoBitSamplesMatchTheRuleOnEveryPath) {
  setFloatingPointEnvironment();
  const std::vector<unsigned char> in = bigEndianWords(int32Patterns());
  for (VectorUnit unit : unitsHere()) {
    for (float bzero : kVectorInt32Offsets) {
      PixelScaling scaling = scalingOf(32, 1.0f, bzero);
      EXPECT_EQ(SampleConverter(scaling, unit).path(), SampleConverter::Path::kInt32Vector);
      EXPECT_TRUE(sameAsTheRule(scaling, in, unit));
    }
  }
  for (auto [bscale, bzero] : kScalings) {
    EXPECT_TRUE(sameAsTheRule(scalingOf(32, bscale, bzero), in));
    EXPECT_TRUE(sameAsTheRule(scalingOf(32, bscale, bzero, INT32_MIN), in));
  }
}

// Every exponent of both signs with the significands that decide a rounding
// to single (the bits below its 23: zero, just under, on and just over the
// tie, with an even and an odd last kept bit), the largest, NaN payloads with
// and without the quiet bit, random ones; then random bit patterns.
std::vector<uint64_t> doublePatterns() {
  std::vector<uint64_t> words;
  std::mt19937_64 random(13);
  const uint64_t kHalf = uint64_t{1} << 28;  // half a single's last place
  for (uint64_t sign : {uint64_t{0}, uint64_t{1} << 63}) {
    for (uint64_t exponent = 0; exponent < 2048; ++exponent) {
      for (uint64_t significand :
           {uint64_t{0}, uint64_t{1}, uint64_t{2}, kHalf - 1, kHalf, kHalf + 1, 3 * kHalf - 1,
            3 * kHalf, 3 * kHalf + 1, uint64_t{1} << 51, (uint64_t{1} << 51) + 1,
            (uint64_t{1} << 51) - 1, (uint64_t{1} << 52) - 1, (uint64_t{1} << 52) - kHalf}) {
        words.push_back(sign | exponent << 52 | significand);
      }
      for (int i = 0; i < 16; ++i) {
        words.push_back(sign | exponent << 52 | (random() & ((uint64_t{1} << 52) - 1)));
      }
    }
  }
  for (int i = 0; i < (1 << 20); ++i) words.push_back(random());
  return words;
}

TEST(SampleConverter, DoubleSamplesMatchTheRuleOnEveryPath) {
  setFloatingPointEnvironment();
  const std::vector<unsigned char> in = bigEndianWords(doublePatterns());
  for (VectorUnit unit : unitsHere()) {
    for (float bzero : {0.0f, -0.0f}) {
      PixelScaling scaling = scalingOf(-64, 1.0f, bzero);
      EXPECT_EQ(SampleConverter(scaling, unit).path(), SampleConverter::Path::kFloat64Vector);
      EXPECT_TRUE(sameAsTheRule(scaling, in, unit));
    }
  }
  for (auto [bscale, bzero] : kScalings) {
    EXPECT_TRUE(sameAsTheRule(scalingOf(-64, bscale, bzero), in));
  }
}

TEST(SampleConverter, EachImageGetsTheCheapestExactPath) {
  using Path = SampleConverter::Path;
  const struct {
    PixelScaling scaling;
    Path path;
  } kCases[] = {
      {scalingOf(8, 2.5f, 10.0f), Path::kTable},
      {scalingOf(8, 1.0f, 0.0f), Path::kInt8Vector},
      {scalingOf(8, 1.0f, -128.0f, 0), Path::kInt8Vector},  // null pixels too
      {scalingOf(8, 1.0f, 0x1p23f + 2.0f), Path::kTable},   // sums past 2^24 would round
      {scalingOf(8, 1.0f, 0.5f), Path::kTable},
      {scalingOf(16, 2.5f, 10.0f), Path::kTable},
      {scalingOf(16, 1.0f, 32768.0f), Path::kInt16Vector},
      {scalingOf(16, 1.0f, 32768.0f, 0), Path::kInt16Vector},  // null pixels too
      {scalingOf(16, 1.0f, -0x1p23f), Path::kInt16Vector},
      {scalingOf(16, 1.0f, 0x1p23f + 2.0f), Path::kTable},  // sums past 2^24 would round
      {scalingOf(16, 1.0f, 0.5f), Path::kTable},
      {scalingOf(-32, 1.0f, 0.0f), Path::kIdentity},
      {scalingOf(-32, 2.5f, 10.0f), Path::kScaledVector},
      {scalingOf(-32, 1.0f, -0.0f), Path::kScaledVector},  // -0 + -0 stays -0
      {scalingOf(-32, std::numeric_limits<float>::infinity(), 1.0f), Path::kExact},
      {scalingOf(-32, 1.0f, std::numeric_limits<float>::quiet_NaN()), Path::kExact},
      {scalingOf(32, 1.0f, 0x1p31f), Path::kInt32Vector},
      {scalingOf(32, 1.0f, 0x1p53f), Path::kExact},  // sums past 2^53 would round in double
      {scalingOf(32, 1.0f, 0.5f), Path::kExact},     // not an integer
      {scalingOf(32, 2.0f, 0.0f), Path::kExact},
      {scalingOf(32, 1.0f, 0.0f, 7), Path::kExact},  // null pixels
      {scalingOf(64, 1.0f, 0.0f), Path::kExact},
      {scalingOf(-64, 1.0f, 0.0f), Path::kFloat64Vector},
      {scalingOf(-64, 1.0f, 1.0f), Path::kExact},  // the sum would round in double
      {scalingOf(-64, 2.5f, 0.0f), Path::kExact},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.scaling.type.bitpix << " " << c.scaling.bscale << " " << c.scaling.bzero);
    EXPECT_EQ(SampleConverter(c.scaling).path(), c.path);
  }
}

}  // namespace
}  // namespace fitsfloat
