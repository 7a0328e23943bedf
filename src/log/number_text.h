// The one way a number becomes text in the run log: a sign position, the
// digits in plain or scientific notation, and one trailing space.
#ifndef FITSFLOAT_LOG_NUMBER_TEXT_H_
#define FITSFLOAT_LOG_NUMBER_TEXT_H_

#include <string>

namespace fitsfloat {

// Significant digits of the two forms the log uses.
constexpr int kShortForm = 7;  // 16-bit integers and single-precision values
constexpr int kLongForm = 15;  // counts

// The text of `value` with at most `digits` significant digits (1 to 17):
// " 16 ", "-.25 ", " 1.234568E+7 ". Zero and NaN give " 0 "; an infinity
// gives its sign, "9.", digits - 1 nines and "E+998 ". Every value the log
// formats (integers of up to 64 bits, single-precision values) is exact in `value`.
std::string numberText(long double value, int digits);

}  // namespace fitsfloat

#endif  // FITSFLOAT_LOG_NUMBER_TEXT_H_
