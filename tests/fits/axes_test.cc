#include "fits/axes.h"

#include <gtest/gtest.h>

#include <vector>

namespace fitsfloat {
namespace {

TEST(Axes, AnImagesSampleCountIsTheProductOfItsAxes) {
  const struct {
    std::vector<int64_t> axes;
    int64_t count;
    const char* error;
  } kCases[] = {
      {{4096, 4096}, 16777216, ""},
      {{32767, 32767}, 1073676289, ""},
      {{7}, 7, ""},                       // a spectrum
      {{4, 3, 2}, 24, ""},                // a cube
      {{}, 0, ""},                        // NAXIS = 0
      {{100, 0, 5}, 0, ""},               // an empty axis
      {{32767, 32767, 32767, 0}, 0, ""},  // an empty axis after axes too large together
      {{0, -1}, 0, "has a negative axis length (NAXIS2 = -1)"},
      {{32767, 32767, 3}, 3221028867, ""},         // past 32 bits
      {{40000, 2}, 80000, ""},                     // an axis past 16 bits
      {{1 << 29, 1 << 30}, int64_t{1} << 59, ""},  // the most there may be
      {{1 << 29, 1 << 30, 2},
       0,
       "has an image of more than 576460752303423488 samples, too large to convert"},
      {{2147483647, 2147483647},
       0,
       "has an image of more than 576460752303423488 samples, too large to convert"},
      {std::vector<int64_t>(999, 32767), 0,
       "has an image of more than 576460752303423488 samples, too large to convert"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.count);
    int64_t count = -1;
    Status status = imageSampleCount(c.axes, &count);
    EXPECT_EQ(status.message(), c.error);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
}  // namespace fitsfloat
