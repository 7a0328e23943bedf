// Tests of how header text becomes a number: the lenient decimal and radix
// forms of parseNumber, its fixed power-of-ten arithmetic (checked bit for bit,
// since the log shows these values exactly), and the narrowing to 16-bit
// integers and single-precision floats.
#include "header/number_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace fitsfloat {
namespace {

constexpr long double kTwoTo127 = 0x1p127L;
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string hexText(long double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%La", v);
  return buf;
}

// Equal in all 80 bits (sign of zero included); the padding bytes of the
// 16-byte storage are not part of the value.
::testing::AssertionResult sameBits(long double got, long double want) {
  if (std::memcmp(&got, &want, 10) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << hexText(got) << ", want " << hexText(want);
}

::testing::AssertionResult sameBits(float got, float want) {
  uint32_t g;
  uint32_t w;
  std::memcpy(&g, &got, sizeof g);
  std::memcpy(&w, &want, sizeof w);
  if (g == w) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << hexText(got) << ", want " << hexText(want);
}

// Parses a copy that ends exactly where the text ends, with no terminator, so
// that the address sanitizer reports any read past the end.
long double parseExact(std::string_view text) {
  std::vector<char> copy(text.begin(), text.end());
  return parseNumber(std::string_view(copy.data(), copy.size()));
}

struct ParseCase {
  std::string_view text;
  long double want;
};

void expectParses(const ParseCase& c) {
  SCOPED_TRACE(std::string("text \"") + std::string(c.text) + "\"");
  EXPECT_TRUE(sameBits(parseExact(c.text), c.want));
}

// Expected values like 25.0L / 10000.0L are exact operands under one correctly
// rounded operation, which is what the parser's single multiplication or
// division gives while the power of ten is exact (up to 10^27).

TEST(ParseNumber, ReadsDecimalNumbersAfterLeadingBlanks) {
  const ParseCase kCases[] = {
      {"                  16", 16},               // right-justified fixed format
      {"                 -32", -32},              // sign right before the digits
      {"\t7", 7},                                 // a tab is a blank
      {"\n \n7", 7},                              // so is a line feed
      {"+7", 7},                                  // explicit plus
      {"1.0E0", 1},                               // zero exponent
      {"1.5D2", 150},                             // D is an exponent letter
      {"2.5e-3", 25.0L / 10000.0L},               // lower-case e, negative exponent
      {"2.5d+3", 2500},                           // lower-case d, signed exponent
      {"32768.0", 32768},                         // beyond the 16-bit range is fine here
      {"0.0012300", 12300.0L / 10000000.0L},      // leading zeros insignificant, trailing kept
      {"0.05", 5.0L / 100.0L},                    // first significant digit after zeros
      {"-.5", -0.5L},                             // no digit before the point
      {"5.", 5},                                  // no digit after the point
      {"5.E2", 500},                              // exponent right after the point
      {"100", 100},                               // trailing zeros without a point
      {"1E", 1},                                  // exponent letter without digits
      {"1E-", 1},                                 // ... or with a sign only
      {"1E+", 1},                                 //
      {"-0.000000000000000000000025", -25e-24L},  // many zeros after the point
  };
  for (const ParseCase& c : kCases) expectParses(c);
}

TEST(ParseNumber, StopsAtTheFirstCharacterThatCannotContinueTheNumber) {
  const ParseCase kCases[] = {
      {"1.2.3", 12.0L / 10.0L},  // a second point
      {"1 000", 1},              // a blank
      {"1,5", 1},                // a comma
      {"12/34", 12},             // a slash
      {"42'", 42},               // a quote
      {"7-3", 7},                // a sign after the digits
      {"1F", 1},                 // a letter that is no exponent letter
      {"1E 5", 1},               // a blank after the exponent letter
      {"1E+-5", 1},              // a second exponent sign
      {"1.5E2.5", 150},          // a point in the exponent
      {"1E2E3", 100},            // a second exponent letter
  };
  for (const ParseCase& c : kCases) expectParses(c);
}

TEST(ParseNumber, GivesSignedZeroWhenThereIsNoSignificantDigit) {
  const ParseCase kCases[] = {
      {"", 0},            // empty
      {"      ", 0},      // blanks only
      {"\r7", 0},         // a carriage return is no blank
      {"E5", 0},          // exponent without mantissa
      {".", 0},           // a point alone
      {"T", 0},           // a logical value
      {"'2015", 0},       // a string in quotes
      {"+-5", 0},         // only one sign is taken
      {"+", 0},           // a sign alone
      {"000.000", 0},     // zeros only
      {"0E99999", 0},     // zero with a huge exponent
      {"- 5", -0.0L},     // no blank may follow the sign
      {"-", -0.0L},       // the sign survives without digits
      {"-.E5", -0.0L},    // ... and without significant digits
      {"-0.000", -0.0L},  //
  };
  for (const ParseCase& c : kCases) expectParses(c);
}

TEST(ParseNumber, KeepsEighteenSignificantDigitsAndDropsTheRest) {
  const ParseCase kCases[] = {
      {"12345678901234567890", 12345678901234567800.0L},      // dropped digits still scale
      {"1234567890123456789", 1234567890123456780.0L},        // truncated: rounding gives ...790
      {"0000001234567890123456789", 1234567890123456780.0L},  // leading zeros do not count
      {"0.0000000000123456789012345678999E11",
       123456789012345678.0L / 100000000000000000.0L},  // zeros after the point do not count
      {"123456789012345678.9E-17",
       123456789012345678.0L / 100000000000000000.0L},  // digits after the point are dropped too
  };
  for (const ParseCase& c : kCases) expectParses(c);
}

TEST(ParseNumber, SaturatesOutsideTheExtendedRange) {
  const ParseCase kCases[] = {
      {"1E4932", kTwoTo127},    // 0.1E4933: decimal exponent 4933 saturates
      {"-1E4932", -kTwoTo127},  // with the sign applied after
      {"0.1E4933", kTwoTo127},  // the same decimal exponent written differently
      {"1E99999", kTwoTo127},   // capped exponent, still saturated
      {"1E4931", 1E4931L},      // largest unsaturated power
      {"1E-4932", 1E-4932L},    // a subnormal result
      {"1E-4933", 0},           // in range, but 10^4933 overflows and the quotient is 0
      {"1E-4934", 0},           // decimal exponent -4933 gives zero
      {"-1E-4934", -0.0L},      // signed
      {"1E-99999", 0},          // capped exponent, still zero
  };
  for (const ParseCase& c : kCases) expectParses(c);
}

TEST(ParseNumber, CapsTheExponentMagnitudeAt9999) {
  // 9990 zeros after the point put the digit at 10^-9991; only the cap keeps
  // 99999 from saturating the result.
  const std::string smallMantissa = "." + std::string(9990, '0') + "1E99999";
  EXPECT_TRUE(sameBits(parseExact(smallMantissa), 100000000));
  // Ten thousand digits before the point, brought back to 1 by the capped exponent.
  const std::string largeMantissa = "1" + std::string(9999, '0') + "E-99999";
  EXPECT_TRUE(sameBits(parseExact(largeMantissa), 1));
  // Exponent digits far beyond any integer type.
  EXPECT_TRUE(sameBits(parseExact("1E" + std::string(40, '9')), kTwoTo127));
  EXPECT_TRUE(sameBits(parseExact("1E-" + std::string(40, '9')), 0));
}

TEST(ParseNumber, UsesTheNearestExtendedPowersOfTen) {
  // Each text selects exactly one power from the table, so each row checks
  // one entry against the compiler's correctly rounded literal.
  const ParseCase kCases[] = {
      {"1E8", 1E8L},       {"1E16", 1E16L},     {"1E32", 1E32L},       {"1E64", 1E64L},
      {"1E128", 1E128L},   {"1E256", 1E256L},   {"1E512", 1E512L},     {"1E1024", 1E1024L},
      {"1E2048", 1E2048L}, {"1E4096", 1E4096L}, {"1E-4096", 1E-4096L},
  };
  for (const ParseCase& c : kCases) expectParses(c);
}

TEST(ParseNumber, BuildsPowersOfTenInTheFixedOrderRatherThanRoundingCorrectly) {
  // Found by comparing with the C library over random texts; the construction
  // rounds twice (once into P, once in M * P or M / P) and lands an ulp away.
  const ParseCase kCases[] = {
      {"5E29", 0x1.93e5939a08ce9dbcp+98L},               // 10^5 * 10^8 * 10^16, then * 5
      {"1E-37", 0x1.1039d428a8b8eaecp-123L},             // 1 / (10^5 * 10^32)
      {"9.1093837015E-31", 0x1.279dcc8b6b7ec8cap-100L},  // 91093837015 / 10^41
  };
  for (const ParseCase& c : kCases) {
    expectParses(c);
    // Guards the row's purpose: correct rounding must give something else.
    const std::string text(c.text);
    EXPECT_FALSE(sameBits(std::strtold(text.c_str(), nullptr), c.want)) << text;
  }
}

TEST(ParseNumber, ReadsTheRadixForm) {
  const ParseCase kCases[] = {
      {"&H1F", 31},                          // hexadecimal
      {"&h1f", 31},                          // either case, letter and digits
      {"   &H1F", 31},                       // after leading blanks
      {"&HFFFF", -1},                        // 16-bit pattern taken as signed
      {"&H7FFF", 32767},                     // largest positive 16-bit pattern
      {"&H8000", -32768},                    // smallest negative one
      {"&H0FFFF", 65535},                    // a leading zero: 64-bit two's complement
      {"&HFFFF&", 65535},                    // "&" keeps 16-bit patterns unsigned
      {"&HFFFF%", -1},                       // "%" changes nothing
      {"&H80000000", -2147483648.0L},        // 32-bit pattern taken as signed
      {"&H7FFFFFFF", 2147483647},            // largest positive 32-bit pattern
      {"&H10000", 65536},                    // beyond 16 bits, below 2^31
      {"&HFFFFFFFF&&", 4294967295.0L},       // "&&" keeps 32-bit patterns unsigned
      {"&H100000000", 4294967296.0L},        // 2^32 and up: 64-bit two's complement
      {"&HFFFFFFFFFFFFFFFF", -1},            // all 64 bits set
      {"&H8000000000000000", -0x1p63L},      // sign bit only
      {"&H7FFFFFFFFFFFFFFF?", 0x1p63L - 1},  // "?" below 2^63 is unsigned
      {"&HFFFF?", 65535},                    // ... also for 16-bit patterns
      {"&H8000000000000000??", 0},           // ... and 2^63 or more gives 0
      {"&H8000???", 32768},                  // up to three "?"
      {"&H10000000000000000", 0},            // more than 64 bits
      {"&H00000000000000000000FF", 255},     // leading zeros take no bits
      {"&17", 15},                           // no base letter: octal
      {"&O17", 15},                          // octal letters O, o, Q, q
      {"&o17", 15},                          //
      {"&Q17", 15},                          //
      {"&q17", 15},                          //
      {"&18", 1},                            // 8 is no octal digit: reading stops
      {"&8", 0},                             // ... and cannot start the number
      {"&B101", 5},                          // binary
      {"&b1012", 5},                         // 2 is no binary digit
      {"&HG", 0},                            // no digit after the base letter
      {"&H", 0},                             // nothing after the base letter
      {"&", 0},                              // nothing after "&"
      {"&-5", 0},                            // no sign in the radix form
      {"& H1F", 0},                          // no blank after "&"
  };
  for (const ParseCase& c : kCases) expectParses(c);
}

TEST(ParseNumber, DoesNotReadPastTheEndOfTheText) {
  // Views cut from longer buffers: the characters beyond the cut would change
  // the result if they were read.
  const struct {
    std::string_view buffer;
    size_t length;
    long double want;
  } kCases[] = {
      {"12", 1, 1},                           // within the mantissa
      {"1.5", 2, 1},                          // after the point
      {"1E5", 2, 1},                          // after the exponent letter
      {"1E-5", 3, 1},                         // after the exponent sign
      {"1E55", 3, 100000},                    // within the exponent
      {"-5", 1, -0.0L},                       // after the sign
      {"  7", 2, 0},                          // within the blanks
      {"&H1F", 3, 1},                         // within radix digits
      {"&H1F", 2, 0},                         // after the base letter
      {"&17", 1, 0},                          // after "&"
      {"&HFFFF&", 6, -1},                     // before the suffix
      {"&H8000000000000000?", 18, -0x1p63L},  // before the "?" suffix
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("text \"") + std::string(c.buffer.substr(0, c.length)) + "\"");
    EXPECT_TRUE(sameBits(parseNumber(c.buffer.substr(0, c.length)), c.want));
  }
}

TEST(ToInt16, RoundsHalvesToEvenAndGivesMinus32768OutsideTheRange) {
  const struct {
    long double value;
    int16_t want;
  } kCases[] = {
      {16.5L, 16},           // half goes down to even
      {17.5L, 18},           // half goes up to even
      {-2.5L, -2},           // negative half to even
      {-0.5L, 0},            // ... to zero
      {2.4999999L, 2},       // below half
      {32767.4L, 32767},     // top of the range
      {32766.5L, 32766},     // half at the top, to even
      {-32767.4L, -32767},   // near the bottom
      {32767.5L, -32768},    // rounds to 32768, out of range
      {40000, -32768},       // out of range
      {-32768.5L, -32768},   // rounds to -32768 (even)
      {-32769.5L, -32768},   // rounds to -32770, out of range
      {kTwoTo127, -32768},   // saturated header value
      {-kTwoTo127, -32768},  //
      {kNaN, -32768},        // not a number
      {std::numeric_limits<long double>::infinity(), -32768},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("value " + hexText(c.value));
    EXPECT_EQ(toInt16(c.value), c.want);
  }
}

TEST(ToInt32, RoundsHalvesToEvenAndGivesTheLowestOutsideTheRange) {
  const struct {
    long double value;
    int32_t want;
  } kCases[] = {
      {40000, 40000},               // past the 16-bit range
      {2.5L, 2},                    // half to even
      {2147483647.4L, INT32_MAX},   // top of the range
      {2147483647.5L, INT32_MIN},   // rounds to 2^31, out of range
      {-2147483648.5L, INT32_MIN},  // rounds to -2^31 (even)
      {-2147483649.5L, INT32_MIN},  // out of range
      {kTwoTo127, INT32_MIN},       // saturated header value
      {kNaN, INT32_MIN},            // not a number
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("value " + hexText(c.value));
    EXPECT_EQ(toInt32(c.value), c.want);
  }
}

TEST(ExactInteger, ReadsEveryDigitOfAPlainIntegerThatFits) {
  const std::optional<int64_t> kNone;
  const struct {
    const char* text;
    std::optional<int64_t> want;
  } kCases[] = {
      {"-9223372036854775808", INT64_MIN},  // 19 digits, all kept
      {"  9223372036854775807", INT64_MAX},
      {"9223372036854775808", kNone},  // one past the top
      {"-9223372036854775809", kNone},
      {"+42 / comment", 42},
      {"7/", 7},
      {"\t-0", 0},
      {"00000000000000000000000012", 12},  // leading zeros are no digits of size
      {"1.0", kNone},                      // not a plain integer: parseNumber's
      {"1E3", kNone},
      {"&H1F", kNone},
      {"- 5", kNone},
      {"", kNone},
      {"   ", kNone},
      {"'12'", kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(exactInteger(c.text), c.want);
  }
}

TEST(ToSingle, RoundsOnceToNearestEvenWithInfinitiesAndSignedZerosBeyondTheRange) {
  const struct {
    long double value;
    float want;
  } kCases[] = {
      {1E4931L, kInf},          // far beyond the single range
      {1E39L, kInf},            // just beyond
      {-1E39L, -kInf},          // with its sign
      {0x1.ffffffp127L, kInf},  // halfway above the largest float: even is 2^128
      {0x1.fffffefffffffffep127L, 0x1.fffffep127f},  // just below that halfway point
      {kTwoTo127, 0x1p127f},                         // saturated header value stays
      {1E-46L, 0.0f},                                // below the smallest subnormal
      {-1E-46L, -0.0f},                              // with its sign
      {-0.0L, -0.0f},                                // negative zero stays negative
      {0x1p-150L, 0.0f},                             // halfway to the smallest subnormal: even is 0
      {0x3p-150L, 0x1p-148f},                        // halfway between subnormals, to even
      {1 + 0x1p-24L, 1.0f},                          // halfway, down to even
      {1 + 0x3p-24L, 1 + 0x1p-22f},                  // halfway, up to even
      {1 + 0x1p-24L + 0x1p-63L, 1 + 0x1p-23f},       // above halfway only in the last extended bit
      {0.1L, 0.1f},                                  // ordinary rounding
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("value " + hexText(c.value));
    EXPECT_TRUE(sameBits(toSingle(c.value), c.want));
  }
}

}  // namespace
}  // namespace fitsfloat
