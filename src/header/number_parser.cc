// Reading numbers from header text: the decimal form of card values and
// DATE-OBS pieces, the "&H1F" radix form, and the narrowing of the result to
// the 16-bit integers and single-precision floats the header values are kept
// in. The decimal form builds its result with a fixed sequence of 80-bit
// operations rather than the C library's conversion, because that sequence
// (not always correctly rounded) is what the log must show on every machine.
#include "header/number_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace fitsfloat {
namespace {

constexpr long double kExactPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Extended values nearest to 10^(8 * 2^i), i = 0..9, written out so that the
// result never depends on the C library's own decimal conversion.
constexpr long double kTenToEightTimesTwoTo[] = {
    0x1.7d78400000000000p+26L,     // 10^8 (exact)
    0x1.1c37937e08000000p+53L,     // 10^16 (exact)
    0x1.3b8b5b5056e16b3cp+106L,    // 10^32
    0x1.84f03e93ff9f4daap+212L,    // 10^64
    0x1.27748f9301d319c0p+425L,    // 10^128
    0x1.54fdd7f73bf3bd1cp+850L,    // 10^256
    0x1.c633415d4c1d238ep+1700L,   // 10^512
    0x1.92eceb0d02ea182ep+3401L,   // 10^1024
    0x1.3d1676bb8a7abbcap+6803L,   // 10^2048
    0x1.88c0a40514412f36p+13606L,  // 10^4096
};
constexpr long double kTenTo4096 = kTenToEightTimesTwoTo[9];

constexpr int kMaxSignificantDigits = 18;  // 10^18 - 1 still fits in 63 bits
constexpr int kExponentCap = 9999;
constexpr int64_t kRangeLimit = 4933;  // decimal exponent beyond the extended range

// A cursor over the text that never looks past its end.
struct Scanner {
  std::string_view text;
  size_t pos = 0;

  bool atEnd() const { return pos >= text.size(); }
  char peek() const { return atEnd() ? '\0' : text[pos]; }
  bool take(char c) {
    if (atEnd() || text[pos] != c) return false;
    ++pos;
    return true;
  }
  int takeDecimalDigit() {  // the digit's value, or -1 with nothing taken
    if (atEnd() || text[pos] < '0' || text[pos] > '9') return -1;
    return text[pos++] - '0';
  }
};

// 10^n for 0 <= n <= 4950, as a product in a fixed order: the exact 10^(n mod 8),
// then the table entries for the set bits of n div 8, lowest first. Beyond the
// extended range the product is an infinity, which the caller relies on.
long double powerOfTen(int64_t n) {
  bool extraStep = n > 4096;
  if (extraStep) n -= 4096;
  long double p = kExactPowersOfTen[n % 8];
  int64_t bits = n / 8;
  for (int i = 0; bits != 0; ++i, bits >>= 1) {
    if (bits & 1) p *= kTenToEightTimesTwoTo[i];
  }
  return extraStep ? kTenTo4096 * p : p;
}

long double parseDecimal(Scanner& s) {
  bool negative = s.take('-');
  if (!negative) s.take('+');

  // Mantissa. `point` is the decimal exponent of the value 0.d1d2d3...: it
  // counts significant digits before the point and, negatively, zeros between
  // the point and the first significant digit.
  uint64_t m = 0;
  int64_t significant = 0;
  int64_t point = 0;
  bool anyDigit = false;
  bool afterPoint = false;
  for (;;) {
    int d = s.takeDecimalDigit();
    if (d < 0) {
      if (afterPoint || !s.take('.')) break;
      afterPoint = true;
      continue;
    }
    anyDigit = true;
    if (significant == 0 && d == 0) {
      if (afterPoint) --point;
      continue;
    }
    if (significant < kMaxSignificantDigits) m = m * 10 + static_cast<uint64_t>(d);
    ++significant;  // later digits are dropped, not rounded, but still counted
    if (!afterPoint) ++point;
  }
  long double zero = negative ? -0.0L : 0.0L;
  if (!anyDigit) return zero;  // an exponent alone ("E5") is not a number

  int64_t exponent = 0;
  char letter = s.peek();
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    s.take(letter);
    bool negativeExponent = s.take('-');
    if (!negativeExponent) s.take('+');
    for (int d; (d = s.takeDecimalDigit()) >= 0;) {
      exponent = std::min<int64_t>(exponent * 10 + d, kExponentCap);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (significant == 0) return zero;

  int64_t scale = point + exponent;
  long double magnitude;
  if (scale >= kRangeLimit) {
    magnitude = 0x1p127L;
  } else if (scale <= -kRangeLimit) {
    magnitude = 0;
  } else {
    // One multiplication or division by P. While P is exact (up to 10^27) the
    // result is correctly rounded; beyond, P carries rounding errors of its own
    // and the result may be an ulp off the nearest value, as intended.
    int64_t k = scale - std::min<int64_t>(significant, kMaxSignificantDigits);
    long double mantissa = static_cast<long double>(m);  // exact: 64-bit significand
    if (k == 0) {
      magnitude = mantissa;
    } else if (k > 0) {
      magnitude = mantissa * powerOfTen(k);
    } else {
      magnitude = mantissa / powerOfTen(-k);
    }
  }
  return negative ? -magnitude : magnitude;
}

int radixDigit(char c) {  // 0..15 for 0-9, A-F, a-f; -1 otherwise
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int baseOfLetter(char c) {  // 0 when `c` names no base
  switch (c) {
    case 'H':
    case 'h':
      return 16;
    case 'B':
    case 'b':
      return 2;
    case 'O':
    case 'o':
    case 'Q':
    case 'q':
      return 8;
    default:
      return 0;
  }
}

// The text after "&": an unsigned integer in base 16, 2 or 8 with an optional
// type suffix, whose suffix, size and leading zero decide how its bits are
// taken as a signed value.
long double parseRadix(Scanner& s) {
  int base = baseOfLetter(s.peek());
  if (base != 0) {
    ++s.pos;
  } else {
    base = 8;  // and the character is the first digit candidate
  }

  auto takeDigit = [&s, base]() {
    int d = radixDigit(s.peek());
    if (d < 0 || d >= base) return -1;
    ++s.pos;
    return d;
  };
  bool leadingZero = s.peek() == '0';
  int d = takeDigit();
  if (d < 0) return 0;
  uint64_t v = 0;
  for (; d >= 0; d = takeDigit()) {
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
      return 0;  // needs more than 64 bits
    }
    v = v * base + static_cast<uint64_t>(d);
  }

  bool unsignedSuffix = s.take('?');  // "?", "??" or "???": the rest is ignored anyway
  bool longSuffix = false;            // "&"
  bool longLongSuffix = false;        // "&&"
  if (!unsignedSuffix && s.take('&')) {
    longLongSuffix = s.take('&');
    longSuffix = !longLongSuffix;
  }
  // "%" needs no reading: it selects nothing the default does not.

  auto asSigned64 = [](uint64_t u) { return static_cast<long double>(static_cast<int64_t>(u)); };
  if (unsignedSuffix) return v < (uint64_t{1} << 63) ? static_cast<long double>(v) : 0;
  if (leadingZero || v >= (uint64_t{1} << 32)) return asSigned64(v);
  auto u = static_cast<int64_t>(v);  // below 2^32 from here on
  if (longLongSuffix) return static_cast<long double>(u);
  if (u >= 65536) {
    return static_cast<long double>(u < (int64_t{1} << 31) ? u : u - (int64_t{1} << 32));
  }
  return static_cast<long double>(longSuffix || u < 32768 ? u : u - 65536);
}

}  // namespace

long double parseNumber(std::string_view text) {
  Scanner s{text};
  while (s.take(' ') || s.take('\t') || s.take('\n')) {
  }
  if (s.take('&')) return parseRadix(s);
  return parseDecimal(s);
}

int16_t toInt16(long double value) {
  // rintl rounds halves to even under the run's round-to-nearest mode.
  long double r = std::rintl(value);
  if (!(r >= -32768 && r <= 32767)) return -32768;  // NaN fails both tests
  return static_cast<int16_t>(r);
}

int32_t toInt32(long double value) {
  long double r = std::rintl(value);
  if (!(r >= INT32_MIN && r <= INT32_MAX)) return INT32_MIN;
  return static_cast<int32_t>(r);
}

std::optional<int64_t> exactInteger(std::string_view text) {
  size_t at = text.find_first_not_of(" \t\n");
  if (at == std::string_view::npos) return std::nullopt;
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  // The magnitude is gathered as a negative number: -2^63 has no positive twin.
  int64_t value = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    const int digit = text[at] - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (digits == 0 || (at < text.size() && text[at] != ' ' && text[at] != '/')) return std::nullopt;
  if (negative) return value;
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

// The conversion is a single correct rounding from the extended value,
// overflowing to an infinity and underflowing to a subnormal or signed zero.
float toSingle(long double value) { return static_cast<float>(value); }

}  // namespace fitsfloat
