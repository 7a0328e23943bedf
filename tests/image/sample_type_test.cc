/*
 * Checks that a BITPIX code gives a sample type or nothing, and that this type with a header's
 * blank value gives the integer sample marking null pixels, or nothing. The second test
 * dereferences sampleTypeFor's result unchecked, so its codes must be among those the first test
 * proves known.
 */
#include "image/sample_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/process.h"

namespace fitsfloat {
namespace {

TEST(SampleType, EveryImageTypeIsKnownAndNothingElse) {
  const struct {
    int16_t bitpix;
    int bytes;
    bool isInteger;
  } kTypes[] = {{8, 1, true},  {16, 2, true},   {32, 4, true},
                {64, 8, true}, {-32, 4, false}, {-64, 8, false}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.bitpix);
    std::optional<SampleType> type = sampleTypeFor(t.bitpix);
    // A missing type ends the test here, before the lines below dereference it.
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(type->bitpix, t.bitpix);
    EXPECT_EQ(type->bytes, t.bytes);
    EXPECT_EQ(type->isInteger, t.isInteger);
  }
  // Near misses such as the negated integer codes -8 and -16, and both ends of int16_t, must give
  // no type.
  for (int16_t bitpix : {0, 1, 24, -8, -16, 128, -128, 32767, -32768}) {
    EXPECT_FALSE(sampleTypeFor(bitpix).has_value()) << bitpix;
  }
}

TEST(SampleType, TheBlankValueMarksTheNearestSampleInRange) {
  setFloatingPointEnvironment();
  const long double kInf = std::numeric_limits<long double>::infinity();
  const long double kNan = std::numeric_limits<long double>::quiet_NaN();
  const std::optional<int64_t> kNone;
  const struct {
    int16_t bitpix;
    // The case 2^63 - 1 needs 63 significant bits: a double would round it to 2^63, where no
    // sample is expected instead of INT64_MAX.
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
    SCOPED_TRACE(testing::Message() << c.bitpix << " " << static_cast<double>(c.blank));
    EXPECT_EQ(nullSample(*sampleTypeFor(c.bitpix), c.blank), c.want);
  }
}

}  // namespace
}  // namespace fitsfloat
