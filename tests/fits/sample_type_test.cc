/*
 * Looks up the sample type of six BITPIX values and compares its size and kind with a table, then
 * checks that other values, among them both ends of int16_t, give none.
 */
#include "fits/sample_type.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(type->bitpix, t.bitpix);
    EXPECT_EQ(type->bytes, t.bytes);
    EXPECT_EQ(type->isInteger, t.isInteger);
  }
  // Near misses: -8 and -16 are integer sizes with the wrong sign.
  for (int16_t bitpix : {0, 1, 24, -8, -16, 128, -128, 32767, -32768}) {
    EXPECT_FALSE(sampleTypeFor(bitpix).has_value()) << bitpix;
  }
}

}  // namespace
}  // namespace fitsfloat
