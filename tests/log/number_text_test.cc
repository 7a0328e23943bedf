// Tests of numberText, the text every number in the run log is written as:
// the worked texts of the short and long forms, the fixed texts of zero, NaN
// and infinity, the deciding-digit rounding, and the frame every text keeps.
#include "log/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <string>

namespace fitsfloat {
namespace {

struct Case {
  long double value;
  int digits;
  const char* want;
};

template <size_t N>
void expectTexts(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::setprecision(25) << c.value << ", " << c.digits << " digits");
    EXPECT_EQ(numberText(c.value, c.digits), c.want);
  }
}

TEST(NumberText, WorkedExamplesMatch) {
  const Case kCases[] = {
      {16, kShortForm, " 16 "},                                // 16-bit integer
      {-32, kShortForm, "-32 "},                               // 16-bit integer
      {2015, kShortForm, " 2015 "},                            // 16-bit integer
      {0, kShortForm, " 0 "},                                  // 16-bit integer
      {-32768, kShortForm, "-32768 "},                         // 16-bit integer
      {1.0f, kShortForm, " 1 "},                               // single
      {32768.0f, kShortForm, " 32768 "},                       // single
      {1.5f, kShortForm, " 1.5 "},                             // single
      {0.5f, kShortForm, " .5 "},                              // no zero before the point
      {-0.25f, kShortForm, "-.25 "},                           // minus takes the sign position
      {0.1f, kShortForm, " .1 "},                              // stored as 0.100000001490116...
      {123.456f, kShortForm, " 123.456 "},                     // stored as 123.456001281738...
      {2.0f / 3.0f, kShortForm, " .6666667 "},                 // stored as 0.666666686534881...
      {0.00001f, kShortForm, " .00001 "},                      // 0.0000099999997...: carry
      {0.0000001f, kShortForm, " .0000001 "},                  // 7 digits after the point
      {0.00000015f, kShortForm, " 1.5E-7 "},                   // 8 after the point
      {0.00000001f, kShortForm, " 1E-8 "},                     // 8 after the point
      {0.0123f, kShortForm, " .0123 "},                        // 4 after the point
      {0.01234567f, kShortForm, " 1.234567E-2 "},              // 8 after the point
      {9999999.0f, kShortForm, " 9999999 "},                   // 7 in front of the point
      {10000000.0f, kShortForm, " 1E+7 "},                     // 8 in front of the point
      {12345678.0f, kShortForm, " 1.234568E+7 "},              // rounded, then too wide
      {10000000000.0f, kShortForm, " 1E+10 "},                 // two-digit exponent
      {3.4e38f, kShortForm, " 3.4E+38 "},                      // near the single maximum
      {-3.4e38f, kShortForm, "-3.4E+38 "},                     // near the single minimum
      {1.00035655498504638671875f, kShortForm, " 1.000356 "},  // 5 after even 6: stays
      {0, kLongForm, " 0 "},                                   // 32-bit integer
      {2880, kLongForm, " 2880 "},                             // 32-bit integer
      {4000000, kLongForm, " 4000000 "},                       // 32-bit integer
      {16777216, kLongForm, " 16777216 "},                     // 32-bit integer
      {2147483647, kLongForm, " 2147483647 "},                 // 32-bit maximum
      {-2147483648.0L, kLongForm, "-2147483648 "},             // 32-bit minimum
  };
  expectTexts(kCases);
}

TEST(NumberText, ZeroNanAndInfinityHaveFixedTexts) {
  const long double kNan = std::numeric_limits<long double>::quiet_NaN();
  const long double kInf = std::numeric_limits<long double>::infinity();
  const Case kCases[] = {
      {-0.0L, kShortForm, " 0 "},                                 // no minus for negative zero
      {-0.0L, kLongForm, " 0 "},                                  // in the long form too
      {kNan, kShortForm, " 0 "},                                  // NaN reads as zero
      {-kNan, kLongForm, " 0 "},                                  // whatever its sign bit
      {kInf, kShortForm, " 9.999999E+998 "},                      // seven nines
      {-kInf, kShortForm, "-9.999999E+998 "},                     // minus in the sign position
      {kInf, kLongForm, " 9.99999999999999E+998 "},               // fifteen nines
      {-kInf, kLongForm, "-9.99999999999999E+998 "},              // both forms
      {static_cast<float>(1e39), kShortForm, " 9.999999E+998 "},  // single overflow
  };
  expectTexts(kCases);
}

TEST(NumberText, OnlyTheDecidingDigitDecidesRounding) {
  const Case kCases[] = {
      {16777215.0f, kShortForm, " 1.677722E+7 "},                // 1677721|5: odd, up
      {12345665.0f, kShortForm, " 1.234566E+7 "},                // 1234566|5: even, stays
      {12345675.0f, kShortForm, " 1.234568E+7 "},                // 1234567|5: odd, up
      {0.3000007569789886474609375f, kShortForm, " .3000008 "},  // 3000007|5697: odd, up
      {-1.00035655498504638671875f, kShortForm, "-1.000356 "},   // 1000356|5498: even, stays
      {1e11f, kShortForm, " 1E+11 "},           // 9999999|7952: carry out of the first digit
      {1e11f, kLongForm, " 99999997952 "},      // the long form keeps them all
      {0.99999994f, kShortForm, " .9999999 "},  // 9999999|4: no carry
      {-FLT_MAX, kLongForm, "-3.40282346638529E+38 "},  // ...528|8: up
  };
  expectTexts(kCases);
}

TEST(NumberText, ExtremeSinglesKeepTheirDigitsAndAShortExponent) {
  const Case kCases[] = {
      {-1.234567e-38f, kShortForm, "-1.234567E-38 "},  // 14 characters
      {-FLT_MAX, kShortForm, "-3.402823E+38 "},        // largest magnitude
      {std::numeric_limits<float>::denorm_min(), kShortForm, " 1.401298E-45 "},  // smallest
      {FLT_MIN, kLongForm, " 1.17549435082229E-38 "},                            // smallest normal
      {0.0001f, kLongForm, " 9.99999974737875E-5 "},  // one-digit exponent
  };
  expectTexts(kCases);
}

// Every single-precision value, and so every value the log formats, keeps the
// frame and reads back within one unit of its last written digit.
TEST(NumberText, AnySingleGivesFramedTextThatReadsBack) {
  constexpr uint64_t kStep = 0x100007;  // odd, ~4096 patterns, ~8 per exponent and sign
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += kStep) {
    const float value = std::bit_cast<float>(static_cast<uint32_t>(bits));
    for (const int digits : {kShortForm, kLongForm}) {
      const std::string text = numberText(value, digits);
      SCOPED_TRACE(testing::Message() << std::hex << bits << " gives \"" << text << '"');
      ASSERT_LE(text.size(), 24u);
      ASSERT_GE(text.size(), 3u);
      EXPECT_EQ(text.find_first_not_of(" -+.E0123456789"), std::string::npos);
      EXPECT_TRUE(text.front() == ' ' || text.front() == '-');
      EXPECT_EQ(text.back(), ' ');
      EXPECT_EQ(text.find(' ', 1), text.size() - 1);  // no other space inside
      if (std::isfinite(value)) {
        const long double back = std::strtold(text.c_str(), nullptr);
        EXPECT_LE(std::fabs(back - value), std::fabs(value) * std::pow(10.0L, 1 - digits));
        EXPECT_EQ(std::signbit(back), std::signbit(value) && value != 0);
      }
    }
  }
}

}  // namespace
}  // namespace fitsfloat
