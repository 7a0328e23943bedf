// The one way header text becomes a number. The rules are lenient: leading
// blanks are skipped, reading stops at the first character that cannot
// continue the number, and a text that holds no number gives 0. All arithmetic
// is in the 80-bit extended format, so results are reproducible bit for bit.
#ifndef FITSFLOAT_HEADER_NUMBER_PARSER_H_
#define FITSFLOAT_HEADER_NUMBER_PARSER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace fitsfloat {

// The number at the start of `text`, in decimal ("-1.5D2") or radix ("&H1F")
// form. Never fails and never reads past the end of `text`.
long double parseNumber(std::string_view text);

// The nearest integer, halves to even; -32768 when that lies outside the
// 16-bit range (NaN included).
int16_t toInt16(long double value);

// The same over the signed 32-bit range: -2147483648 when out of range.
int32_t toInt32(long double value);

// The value of `text` when it is a plain decimal integer that fits in 64
// bits: blanks, an optional sign, digits, then the end of the text, a blank or
// a "/"; nullopt for anything else. parseNumber keeps 18 significant digits,
// too few for the 19-digit integers of 64-bit data.
std::optional<int64_t> exactInteger(std::string_view text);

// The nearest single-precision value, halves to even; infinities and
// subnormals or signed zeros beyond the range.
float toSingle(long double value);

}  // namespace fitsfloat

#endif  // FITSFLOAT_HEADER_NUMBER_PARSER_H_
