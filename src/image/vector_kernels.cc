#include "image/vector_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "fits/big_endian.h"

namespace fitsfloat {
namespace {

// The scalar forms, for the samples after the last whole vector: the same
// IEEE operations in double and single as the vector forms.
void int32Tail(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  for (size_t i = 0; i < count; ++i) {
    const auto sample = static_cast<int32_t>(loadBigEndian32(in + 4 * i));
    const auto value = static_cast<float>(static_cast<double>(sample) + offset);
    storeBigEndian32(std::bit_cast<uint32_t>(value), out + 4 * i);
  }
}

void float64Tail(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  for (size_t i = 0; i < count; ++i) {
    const auto sample = std::bit_cast<double>(loadBigEndian64(in + 8 * i));
    const auto value = static_cast<float>(sample + offset);
    storeBigEndian32(std::bit_cast<uint32_t>(value), out + 4 * i);
  }
}

// The single sample with bits `bits` plus +0: the same bits, but -0 + +0 is
// +0 and a signalling NaN comes out quiet.
uint32_t identityBits(uint32_t bits) {
  if (bits == 0x80000000u) return 0;
  if ((bits & 0x7FFFFFFFu) > 0x7F800000u) return bits | 0x00400000u;
  return bits;
}

void float32IdentityTail(const unsigned char* in, size_t count, unsigned char* out) {
  for (size_t i = 0; i < count; ++i) {
    storeBigEndian32(identityBits(loadBigEndian32(in + 4 * i)), out + 4 * i);
  }
}

// The vector forms test and change the bits as stored, without swapping the
// bytes to and fro: every test is for equality under a mask, and the masks
// are the big-endian constants as a little-endian load reads them.
constexpr uint32_t kStoredExponent = 0x0000807Fu;     // 0x7F800000
constexpr uint32_t kStoredSignificand = 0xFFFF7F00u;  // 0x007FFFFF
constexpr uint32_t kStoredQuietBit = 0x00004000u;     // 0x00400000
constexpr uint32_t kStoredMinusZero = 0x00000080u;    // 0x80000000

// The scaled conversions compute the sum of the exact product p and the
// offset b rounded to double, s. The rule rounds the same exact sum S to the
// extended format instead, x; both then round to single. Rounding to single
// is monotonic and leaves every single, and every midpoint between
// neighbouring singles, where it is; so rounding S first to a finer format
// (double or extended, which both hold those midpoints) changes the final
// single only when that first rounding lands exactly on a midpoint that S is
// not. If x is such a midpoint m, S lies within half an extended unit of m,
// hence within half a double unit, and s is m too. So when s is no midpoint,
// neither is x, and both give the single nearest S. When the sum is exact in
// double, s is S (and x too) and both round the same value.
//
// The sum is exact exactly when s - p == b and s - b == p: an exact sum passes
// both, and of an inexact one, the difference that takes away the operand of
// the larger magnitude is exact (as in Dekker's fast two-sum) and so
// differs. The products lie between 2^-298 and 2^256, far inside the double
// range, so nothing overflows or underflows here.
//
// A normal single's midpoints are the doubles whose 29 significand bits below
// the single's 23 read 1000...0. Below the normal singles the midpoints sit at
// other bit positions, so an inexact sum there goes to the rule as well.
// Beyond them nothing needs to: an s of 2^128 or more means an S above the
// largest single's upper midpoint, which both round to infinity. Infinite and
// NaN samples give infinite and NaN sums, never taken for midpoints, and carry
// through the double arithmetic as through the rule's: infinity times 0 is
// the default NaN in both, and a NaN keeps its sign and payload (quietened).
constexpr uint64_t kBelowSingle = (uint64_t{1} << 29) - 1;
constexpr uint64_t kMidpointBits = uint64_t{1} << 28;
constexpr double kSmallestNormalSingle = 0x1p-126;

bool needsTheRule(double product, double offset, double sum) {
  const bool onMidpoint = (std::bit_cast<uint64_t>(sum) & kBelowSingle) == kMidpointBits ||
                          std::fabs(sum) < kSmallestNormalSingle;
  return onMidpoint && (sum - product != offset || sum - offset != product);
}

// The scaled conversion of one sample (`value` the sample as a double) into
// `out`; false, and nothing written, when the rule must decide it.
bool scaledOne(double value, double scale, double offset, unsigned char* out) {
  const double product = value * scale;
  const double sum = product + offset;
  if (needsTheRule(product, offset, sum)) return false;
  storeBigEndian32(std::bit_cast<uint32_t>(static_cast<float>(sum)), out);
  return true;
}

double float32At(const unsigned char* in) { return std::bit_cast<float>(loadBigEndian32(in)); }

double int16At(const unsigned char* in) { return static_cast<int16_t>(loadBigEndian16(in)); }

// The scaled conversion one sample at a time, up to the first sample the rule
// must decide: how many were converted.
template <size_t kBytes, double (*kSampleAt)(const unsigned char*)>
size_t scaledTail(const unsigned char* in, size_t count, unsigned char* out, double scale,
                  double offset) {
  for (size_t i = 0; i < count; ++i) {
    if (!scaledOne(kSampleAt(in + kBytes * i), scale, offset, out + 4 * i)) return i;
  }
  return count;
}

// NaN, as the exact rule makes it for a null sample.
constexpr uint32_t kNullBits = 0x7FC00000u;

void int16Tail(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
               bool hasBlank, int16_t blank) {
  for (size_t i = 0; i < count; ++i) {
    const auto sample = static_cast<int16_t>(loadBigEndian16(in + 2 * i));
    const auto value = static_cast<float>(sample + offset);
    const uint32_t bits = hasBlank && sample == blank ? kNullBits : std::bit_cast<uint32_t>(value);
    storeBigEndian32(bits, out + 4 * i);
  }
}

void int8Tail(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
              bool hasBlank, uint8_t blank) {
  for (size_t i = 0; i < count; ++i) {
    const auto value = static_cast<float>(in[i] + offset);
    const uint32_t bits = hasBlank && in[i] == blank ? kNullBits : std::bit_cast<uint32_t>(value);
    storeBigEndian32(bits, out + 4 * i);
  }
}

// SSE2 has no byte shuffle: bytes swap within 16-bit words, then the words
// within each 32-bit (or 64-bit) lane.
__m128i swapBytesIn32(__m128i v) {
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}

__m128i swapBytesIn64(__m128i v) {
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
}

void int16ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
                       bool hasBlank, int16_t blank) {
  const __m128i offsets = _mm_set1_epi32(offset);
  // Without a null sample, a value no sample can have.
  const __m128i blanks = _mm_set1_epi32(hasBlank ? blank : INT32_MIN);
  const __m128i nulls = _mm_set1_epi32(static_cast<int32_t>(kNullBits));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    samples = _mm_or_si128(_mm_slli_epi16(samples, 8), _mm_srli_epi16(samples, 8));
    for (int half = 0; half < 2; ++half) {
      const __m128i wide = _mm_srai_epi32(
          half == 0 ? _mm_unpacklo_epi16(samples, samples) : _mm_unpackhi_epi16(samples, samples),
          16);
      const __m128i values = _mm_castps_si128(_mm_cvtepi32_ps(_mm_add_epi32(wide, offsets)));
      const __m128i isNull = _mm_cmpeq_epi32(wide, blanks);
      const __m128i bits =
          _mm_or_si128(_mm_and_si128(isNull, nulls), _mm_andnot_si128(isNull, values));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16 * half), swapBytesIn32(bits));
    }
  }
  int16Tail(in + 2 * i, count - i, out + 4 * i, offset, hasBlank, blank);
}

// Four samples widened to 32-bit words (`wide`) plus the offset, or NaN
// where a sample is the null one, stored as big-endian singles.
template <bool kHasBlank>
void int8FourSse2(__m128i wide, __m128i offsets, __m128i blanks, __m128i nulls,
                  unsigned char* out) {
  __m128i bits = _mm_castps_si128(_mm_cvtepi32_ps(_mm_add_epi32(wide, offsets)));
  if constexpr (kHasBlank) {
    const __m128i isNull = _mm_cmpeq_epi32(wide, blanks);
    bits = _mm_or_si128(_mm_and_si128(isNull, nulls), _mm_andnot_si128(isNull, bits));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), swapBytesIn32(bits));
}

// Without a null sample the selection is left out: it is a third of the work.
template <bool kHasBlank>
void int8ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
                      uint8_t blank) {
  const __m128i offsets = _mm_set1_epi32(offset);
  const __m128i blanks = _mm_set1_epi32(blank);
  const __m128i nulls = _mm_set1_epi32(static_cast<int32_t>(kNullBits));
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i low = _mm_unpacklo_epi8(samples, zero);
    const __m128i high = _mm_unpackhi_epi8(samples, zero);
    unsigned char* to = out + 4 * i;
    int8FourSse2<kHasBlank>(_mm_unpacklo_epi16(low, zero), offsets, blanks, nulls, to);
    int8FourSse2<kHasBlank>(_mm_unpackhi_epi16(low, zero), offsets, blanks, nulls, to + 16);
    int8FourSse2<kHasBlank>(_mm_unpacklo_epi16(high, zero), offsets, blanks, nulls, to + 32);
    int8FourSse2<kHasBlank>(_mm_unpackhi_epi16(high, zero), offsets, blanks, nulls, to + 48);
  }
  int8Tail(in + i, count - i, out + 4 * i, offset, kHasBlank, blank);
}

// Offset 0 (of either sign): the sum is the sample itself, and converting the
// 32-bit integer to single rounds it once, to nearest even, as the rule does.
// A sample 0 plus -0 is +0 in the rule, and the conversion gives +0.
//
// Offset 2^31, the unsigned convention: the sum is the unsigned word u that
// the sample's bits make with the top bit flipped, below 2^32. Its upper and
// lower 16 bits, each converted to single, and the upper scaled by 2^16, are
// exact singles; adding them is one IEEE addition, which rounds the exact
// sum u once, to nearest even: the rule's one rounding of its exact sum.
// Neither needs the detour through double, which costs two conversions more
// per sample.
enum class Int32Offset { kZero, kUnsigned, kOther };

Int32Offset int32OffsetKind(double offset) {
  if (offset == 0.0) return Int32Offset::kZero;
  if (offset == 0x1p31) return Int32Offset::kUnsigned;
  return Int32Offset::kOther;
}

__m128 int32ToSingleSse2(__m128i samples, Int32Offset kind) {
  if (kind == Int32Offset::kZero) return _mm_cvtepi32_ps(samples);
  const __m128i word = _mm_xor_si128(samples, _mm_set1_epi32(INT32_MIN));
  const __m128 upper = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(word, 16)), _mm_set1_ps(0x1p16f));
  const __m128 lower = _mm_cvtepi32_ps(_mm_and_si128(word, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(upper, lower);
}

template <Int32Offset kKind>
void int32ToSingleDirectSse2(const unsigned char* in, size_t count, unsigned char* out,
                             double offset) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i samples =
        swapBytesIn32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     swapBytesIn32(_mm_castps_si128(int32ToSingleSse2(samples, kKind))));
  }
  int32Tail(in + 4 * i, count - i, out + 4 * i, offset);
}

void int32ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  const __m128d add = _mm_set1_pd(offset);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i samples =
        swapBytesIn32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i)));
    const __m128d low = _mm_add_pd(_mm_cvtepi32_pd(samples), add);
    const __m128d high = _mm_add_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(samples, samples)), add);
    const __m128 values = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     swapBytesIn32(_mm_castps_si128(values)));
  }
  int32Tail(in + 4 * i, count - i, out + 4 * i, offset);
}

void float64ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  const __m128d add = _mm_set1_pd(offset);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const auto* from = reinterpret_cast<const __m128i*>(in + 8 * i);
    const __m128d low = _mm_castsi128_pd(swapBytesIn64(_mm_loadu_si128(from)));
    const __m128d high = _mm_castsi128_pd(swapBytesIn64(_mm_loadu_si128(from + 1)));
    const __m128 values =
        _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(low, add)), _mm_cvtpd_ps(_mm_add_pd(high, add)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     swapBytesIn32(_mm_castps_si128(values)));
  }
  float64Tail(in + 8 * i, count - i, out + 4 * i, offset);
}

void float32IdentitySse2(const unsigned char* in, size_t count, unsigned char* out) {
  const __m128i exponent = _mm_set1_epi32(static_cast<int32_t>(kStoredExponent));
  const __m128i significand = _mm_set1_epi32(static_cast<int32_t>(kStoredSignificand));
  const __m128i quietBit = _mm_set1_epi32(static_cast<int32_t>(kStoredQuietBit));
  const __m128i minusZero = _mm_set1_epi32(static_cast<int32_t>(kStoredMinusZero));
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    const __m128i isNan =
        _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(bits, significand), _mm_setzero_si128()),
                         _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent));
    const __m128i quiet = _mm_or_si128(bits, _mm_and_si128(isNan, quietBit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     _mm_andnot_si128(_mm_cmpeq_epi32(bits, minusZero), quiet));
  }
  float32IdentityTail(in + 4 * i, count - i, out + 4 * i);
}

// The scaled conversion of four samples, held as doubles in `low` and `high`:
// the four singles, and whether any of them must be left to the rule.
struct ScaledFour {
  __m128 singles;
  bool needsTheRule;
};

__m128d scaledSumSse2(__m128d value, __m128d scale, __m128d offset, __m128d* needsRule) {
  const __m128d product = _mm_mul_pd(value, scale);
  const __m128d sum = _mm_add_pd(product, offset);
  // SSE2 compares 32-bit words: the low words hold the bits below the single's.
  const __m128i below = _mm_and_si128(_mm_castpd_si128(sum), _mm_set1_epi64x(kBelowSingle));
  const __m128i words = _mm_cmpeq_epi32(below, _mm_set1_epi64x(kMidpointBits));
  const __m128i midpoint = _mm_and_si128(words, _mm_shuffle_epi32(words, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), sum);
  const __m128d onMidpoint = _mm_or_pd(_mm_castsi128_pd(midpoint),
                                       _mm_cmplt_pd(magnitude, _mm_set1_pd(kSmallestNormalSingle)));
  const __m128d inexact = _mm_or_pd(_mm_cmpneq_pd(_mm_sub_pd(sum, product), offset),
                                    _mm_cmpneq_pd(_mm_sub_pd(sum, offset), product));
  *needsRule = _mm_and_pd(onMidpoint, inexact);
  return sum;
}

ScaledFour scaledFourSse2(__m128d low, __m128d high, __m128d scale, __m128d offset) {
  __m128d lowNeeds, highNeeds;
  const __m128d lowSum = scaledSumSse2(low, scale, offset, &lowNeeds);
  const __m128d highSum = scaledSumSse2(high, scale, offset, &highNeeds);
  return {_mm_movelh_ps(_mm_cvtpd_ps(lowSum), _mm_cvtpd_ps(highSum)),
          _mm_movemask_pd(_mm_or_pd(lowNeeds, highNeeds)) != 0};
}

size_t scaledFloat32ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out,
                                 double scale, double offset) {
  const __m128d scales = _mm_set1_pd(scale);
  const __m128d offsets = _mm_set1_pd(offset);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 samples = _mm_castsi128_ps(
        swapBytesIn32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i))));
    const ScaledFour four = scaledFourSse2(
        _mm_cvtps_pd(samples), _mm_cvtps_pd(_mm_movehl_ps(samples, samples)), scales, offsets);
    if (four.needsTheRule)
      return i + scaledTail<4, float32At>(in + 4 * i, 4, out + 4 * i, scale, offset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     swapBytesIn32(_mm_castps_si128(four.singles)));
  }
  return i + scaledTail<4, float32At>(in + 4 * i, count - i, out + 4 * i, scale, offset);
}

size_t scaledInt16ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out,
                               double scale, double offset) {
  const __m128d scales = _mm_set1_pd(scale);
  const __m128d offsets = _mm_set1_pd(offset);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * i));
    samples = _mm_or_si128(_mm_slli_epi16(samples, 8), _mm_srli_epi16(samples, 8));
    samples = _mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16);  // sign-extended
    const ScaledFour four =
        scaledFourSse2(_mm_cvtepi32_pd(samples),
                       _mm_cvtepi32_pd(_mm_unpackhi_epi64(samples, samples)), scales, offsets);
    if (four.needsTheRule)
      return i + scaledTail<2, int16At>(in + 2 * i, 4, out + 4 * i, scale, offset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     swapBytesIn32(_mm_castps_si128(four.singles)));
  }
  return i + scaledTail<2, int16At>(in + 2 * i, count - i, out + 4 * i, scale, offset);
}

#define FITSFLOAT_AVX2 __attribute__((target("avx2,fma")))
// Helpers of the loops: inlined, as a call with 256-bit arguments would pass
// them through memory and clear the upper halves of the registers each time.
#define FITSFLOAT_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

FITSFLOAT_AVX2_INLINE __m256i swapBytesIn32Avx2(__m256i v) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return _mm256_shuffle_epi8(v, order);
}

FITSFLOAT_AVX2_INLINE __m256i swapBytesIn64Avx2(__m256i v) {
  const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(v, order);
}

FITSFLOAT_AVX2 void float32IdentityAvx2(const unsigned char* in, size_t count, unsigned char* out) {
  const __m256i exponent = _mm256_set1_epi32(static_cast<int32_t>(kStoredExponent));
  const __m256i significand = _mm256_set1_epi32(static_cast<int32_t>(kStoredSignificand));
  const __m256i quietBit = _mm256_set1_epi32(static_cast<int32_t>(kStoredQuietBit));
  const __m256i minusZero = _mm256_set1_epi32(static_cast<int32_t>(kStoredMinusZero));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    const __m256i isNan = _mm256_andnot_si256(
        _mm256_cmpeq_epi32(_mm256_and_si256(bits, significand), _mm256_setzero_si256()),
        _mm256_cmpeq_epi32(_mm256_and_si256(bits, exponent), exponent));
    const __m256i quiet = _mm256_or_si256(bits, _mm256_and_si256(isNan, quietBit));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        _mm256_andnot_si256(_mm256_cmpeq_epi32(bits, minusZero), quiet));
  }
  float32IdentityTail(in + 4 * i, count - i, out + 4 * i);
}

FITSFLOAT_AVX2 void int16ToSingleAvx2(const unsigned char* in, size_t count, unsigned char* out,
                                      int32_t offset, bool hasBlank, int16_t blank) {
  const __m256i offsets = _mm256_set1_epi32(offset);
  const __m256i blanks = _mm256_set1_epi32(hasBlank ? blank : INT32_MIN);
  const __m256i nulls = _mm256_set1_epi32(static_cast<int32_t>(kNullBits));
  const __m128i order = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m256i samples = _mm256_cvtepi16_epi32(_mm_shuffle_epi8(stored, order));
    const __m256i values =
        _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_add_epi32(samples, offsets)));
    const __m256i bits = _mm256_blendv_epi8(values, nulls, _mm256_cmpeq_epi32(samples, blanks));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), swapBytesIn32Avx2(bits));
  }
  int16Tail(in + 2 * i, count - i, out + 4 * i, offset, hasBlank, blank);
}

FITSFLOAT_AVX2 void int8ToSingleAvx2(const unsigned char* in, size_t count, unsigned char* out,
                                     int32_t offset, bool hasBlank, uint8_t blank) {
  const __m256i offsets = _mm256_set1_epi32(offset);
  const __m256i blanks = _mm256_set1_epi32(hasBlank ? blank : -1);
  const __m256i nulls = _mm256_set1_epi32(static_cast<int32_t>(kNullBits));
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (size_t half = 0; half < 16; half += 8) {
      const __m256i samples =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i + half)));
      const __m256i values =
          _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_add_epi32(samples, offsets)));
      const __m256i bits = _mm256_blendv_epi8(values, nulls, _mm256_cmpeq_epi32(samples, blanks));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * (i + half)),
                          swapBytesIn32Avx2(bits));
    }
  }
  int8Tail(in + i, count - i, out + 4 * i, offset, hasBlank, blank);
}

FITSFLOAT_AVX2_INLINE __m256 int32ToSingleAvx2(__m256i samples, Int32Offset kind) {
  if (kind == Int32Offset::kZero) return _mm256_cvtepi32_ps(samples);
  const __m256i word = _mm256_xor_si256(samples, _mm256_set1_epi32(INT32_MIN));
  const __m256 upper =
      _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(word, 16)), _mm256_set1_ps(0x1p16f));
  const __m256 lower = _mm256_cvtepi32_ps(_mm256_and_si256(word, _mm256_set1_epi32(0xFFFF)));
  return _mm256_add_ps(upper, lower);
}

template <Int32Offset kKind>
FITSFLOAT_AVX2 void int32ToSingleDirectAvx2(const unsigned char* in, size_t count,
                                            unsigned char* out, double offset) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i samples =
        swapBytesIn32Avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        swapBytesIn32Avx2(_mm256_castps_si256(int32ToSingleAvx2(samples, kKind))));
  }
  int32Tail(in + 4 * i, count - i, out + 4 * i, offset);
}

FITSFLOAT_AVX2 void int32ToSingleAvx2(const unsigned char* in, size_t count, unsigned char* out,
                                      double offset) {
  const __m256d add = _mm256_set1_pd(offset);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i samples =
        swapBytesIn32Avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i)));
    const __m256d low = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(samples)), add);
    const __m256d high =
        _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(samples, 1)), add);
    const __m256 values = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)),
                                               _mm256_cvtpd_ps(high), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        swapBytesIn32Avx2(_mm256_castps_si256(values)));
  }
  int32Tail(in + 4 * i, count - i, out + 4 * i, offset);
}

FITSFLOAT_AVX2 void float64ToSingleAvx2(const unsigned char* in, size_t count, unsigned char* out,
                                        double offset) {
  const __m256d add = _mm256_set1_pd(offset);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const auto* from = reinterpret_cast<const __m256i*>(in + 8 * i);
    const __m256d low = _mm256_castsi256_pd(swapBytesIn64Avx2(_mm256_loadu_si256(from)));
    const __m256d high = _mm256_castsi256_pd(swapBytesIn64Avx2(_mm256_loadu_si256(from + 1)));
    const __m256 values =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_add_pd(low, add))),
                             _mm256_cvtpd_ps(_mm256_add_pd(high, add)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        swapBytesIn32Avx2(_mm256_castps_si256(values)));
  }
  float64Tail(in + 8 * i, count - i, out + 4 * i, offset);
}

FITSFLOAT_AVX2_INLINE __m256d scaledSumAvx2(__m256d value, __m256d scale, __m256d offset,
                                            __m256d* needsRule) {
  const __m256d product = _mm256_mul_pd(value, scale);
  const __m256d sum = _mm256_add_pd(product, offset);
  const __m256i below =
      _mm256_and_si256(_mm256_castpd_si256(sum), _mm256_set1_epi64x(kBelowSingle));
  const __m256i midpoint = _mm256_cmpeq_epi64(below, _mm256_set1_epi64x(kMidpointBits));
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), sum);
  const __m256d onMidpoint =
      _mm256_or_pd(_mm256_castsi256_pd(midpoint),
                   _mm256_cmp_pd(magnitude, _mm256_set1_pd(kSmallestNormalSingle), _CMP_LT_OQ));
  const __m256d inexact =
      _mm256_or_pd(_mm256_cmp_pd(_mm256_sub_pd(sum, product), offset, _CMP_NEQ_UQ),
                   _mm256_cmp_pd(_mm256_sub_pd(sum, offset), product, _CMP_NEQ_UQ));
  *needsRule = _mm256_and_pd(onMidpoint, inexact);
  return sum;
}

// Eight samples as doubles into eight big-endian singles at `out`; false, and
// nothing written, when any of them must be left to the rule.
FITSFLOAT_AVX2_INLINE bool scaledEightAvx2(__m256d low, __m256d high, __m256d scale, __m256d offset,
                                           unsigned char* out) {
  __m256d lowNeeds, highNeeds;
  const __m256d lowSum = scaledSumAvx2(low, scale, offset, &lowNeeds);
  const __m256d highSum = scaledSumAvx2(high, scale, offset, &highNeeds);
  if (_mm256_movemask_pd(_mm256_or_pd(lowNeeds, highNeeds)) != 0) return false;
  const __m256 singles = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lowSum)),
                                              _mm256_cvtpd_ps(highSum), 1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      swapBytesIn32Avx2(_mm256_castps_si256(singles)));
  return true;
}

// Singles in one fused multiply-add, where that gives the rule's bits. The
// fused operation rounds the exact sum S = sample x scale + offset once, to
// single; the rule rounds S to the extended format first, which changes
// nothing when S fits in its 64-bit significand. It does when the product p
// and the offset b are close enough in magnitude. With e_p and e_b their
// exponents (floor(log2 |.|)), and k_s and k_b the significant bits of the
// scale and the offset (from the highest set bit to the lowest, 24 at most):
// p, a sample of at most 24 bits times the scale, has its lowest bit at least
// at 2^(e_p - 23 - k_s), b at 2^(e_b + 1 - k_b), and |S| < 2^(max(e_p, e_b) + 2);
// so S fits in 64 bits when max(e_p, e_b) + 1 - min(those) < 64, which holds
// whenever k_s - 39 <= e_p - e_b <= 63 - k_b. The product rounded to single,
// normal and finite, has the exponent e_p or e_p + 1, so a rounded product
// from 2^(e_b + k_s - 38) (and at least the smallest normal single) to below
// 2^(e_b + 64 - k_b) ensures that. A zero sample (a zero product) or a zero
// offset gives S exactly as well; so does a zero scale. The extended format's
// range is far wider than any S here, so nothing underflows there, and the
// fused operation rounds among the subnormal singles and overflows to
// infinity as the rule's last rounding does. Vectors with any other sample
// (or NaN, or infinity) take the double arithmetic above.
struct FusedRange {
  float lowest;  // the smallest rounded product's magnitude taken
  float above;   // the magnitude above every one taken
};

int significantBits(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t significand = (bits & 0x7FFFFFu) | ((bits & 0x7F800000u) != 0 ? 0x800000u : 0u);
  return std::bit_width(significand) - std::countr_zero(significand);
}

// floor(log2 |value|) and 2^n, read and made in the bits of doubles, for the
// exponents of singles and a little beyond (well inside the normal doubles).
// The maths library's ilogb and ldexp would load it into every run.
int exponentOf(double value) {
  return static_cast<int>((std::bit_cast<uint64_t>(value) >> 52) & 0x7FF) - 1023;
}
double powerOfTwo(int exponent) {
  return std::bit_cast<double>(static_cast<uint64_t>(exponent + 1023) << 52);
}

FusedRange fusedRange(double scale, double offset) {
  if (scale == 0.0 || offset == 0.0) return {0.0f, INFINITY};
  const int exponent = exponentOf(offset);  // a non-zero single: a normal double
  const int low = exponent + significantBits(static_cast<float>(scale)) - 38;
  const int high = exponent + 64 - significantBits(static_cast<float>(offset));
  return {static_cast<float>(std::max(powerOfTwo(low), 0x1p-126)),
          high > 127 ? INFINITY : static_cast<float>(powerOfTwo(high))};
}

FITSFLOAT_AVX2 size_t scaledFloat32ToSingleAvx2(const unsigned char* in, size_t count,
                                                unsigned char* out, double scale, double offset) {
  const __m256d scales = _mm256_set1_pd(scale);
  const __m256d offsets = _mm256_set1_pd(offset);
  const __m256 singleScales = _mm256_set1_ps(static_cast<float>(scale));
  const __m256 singleOffsets = _mm256_set1_ps(static_cast<float>(offset));
  const FusedRange range = fusedRange(scale, offset);
  const __m256 lowest = _mm256_set1_ps(range.lowest);
  const __m256 above = _mm256_set1_ps(range.above);
  const __m256 signBits = _mm256_set1_ps(-0.0f);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 samples = _mm256_castsi256_ps(
        swapBytesIn32Avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i))));
    const __m256 product = _mm256_andnot_ps(signBits, _mm256_mul_ps(samples, singleScales));
    const __m256 fused = _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(product, lowest, _CMP_GE_OQ),
                                                    _mm256_cmp_ps(product, above, _CMP_LT_OQ)),
                                      _mm256_cmp_ps(samples, _mm256_setzero_ps(), _CMP_EQ_OQ));
    if (_mm256_movemask_ps(fused) == 0xFF) {
      const __m256 singles = _mm256_fmadd_ps(samples, singleScales, singleOffsets);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                          swapBytesIn32Avx2(_mm256_castps_si256(singles)));
    } else if (!scaledEightAvx2(_mm256_cvtps_pd(_mm256_castps256_ps128(samples)),
                                _mm256_cvtps_pd(_mm256_extractf128_ps(samples, 1)), scales, offsets,
                                out + 4 * i)) {
      return i + scaledTail<4, float32At>(in + 4 * i, 8, out + 4 * i, scale, offset);
    }
  }
  return i + scaledTail<4, float32At>(in + 4 * i, count - i, out + 4 * i, scale, offset);
}

FITSFLOAT_AVX2 size_t scaledInt16ToSingleAvx2(const unsigned char* in, size_t count,
                                              unsigned char* out, double scale, double offset) {
  const __m256d scales = _mm256_set1_pd(scale);
  const __m256d offsets = _mm256_set1_pd(offset);
  const __m128i order = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m256i samples = _mm256_cvtepi16_epi32(_mm_shuffle_epi8(stored, order));
    if (!scaledEightAvx2(_mm256_cvtepi32_pd(_mm256_castsi256_si128(samples)),
                         _mm256_cvtepi32_pd(_mm256_extracti128_si256(samples, 1)), scales, offsets,
                         out + 4 * i)) {
      return i + scaledTail<2, int16At>(in + 2 * i, 8, out + 4 * i, scale, offset);
    }
  }
  return i + scaledTail<2, int16At>(in + 2 * i, count - i, out + 4 * i, scale, offset);
}

FITSFLOAT_AVX2 void clearUpperRegisterHalvesAvx2() { _mm256_zeroupper(); }

}  // namespace

bool processorHas(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kSse2:
      return true;
    case VectorUnit::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }
  return false;
}

VectorUnit widestVectorUnit() {
  return processorHas(VectorUnit::kAvx2) ? VectorUnit::kAvx2 : VectorUnit::kSse2;
}

void clearUpperRegisterHalves() {
  // A processor with AVX but without AVX2 keeps its upper halves marked too,
  // but those have no AVX2 path here either: they stay as they are.
  static const bool kHasAvx2 = processorHas(VectorUnit::kAvx2);
  if (kHasAvx2) clearUpperRegisterHalvesAvx2();
}

void int16ToSingle(VectorUnit unit, const unsigned char* in, size_t count, unsigned char* out,
                   int32_t offset, bool hasBlank, int16_t blank) {
  if (unit == VectorUnit::kAvx2) {
    int16ToSingleAvx2(in, count, out, offset, hasBlank, blank);
  } else {
    int16ToSingleSse2(in, count, out, offset, hasBlank, blank);
  }
}

void float32Identity(VectorUnit unit, const unsigned char* in, size_t count, unsigned char* out) {
  if (unit == VectorUnit::kAvx2) {
    float32IdentityAvx2(in, count, out);
  } else {
    float32IdentitySse2(in, count, out);
  }
}

void int8ToSingle(VectorUnit unit, const unsigned char* in, size_t count, unsigned char* out,
                  int32_t offset, bool hasBlank, uint8_t blank) {
  if (unit == VectorUnit::kAvx2) {
    int8ToSingleAvx2(in, count, out, offset, hasBlank, blank);
  } else {
    if (hasBlank) {
      int8ToSingleSse2<true>(in, count, out, offset, blank);
    } else {
      int8ToSingleSse2<false>(in, count, out, offset, blank);
    }
  }
}

void int32ToSingle(VectorUnit unit, const unsigned char* in, size_t count, unsigned char* out,
                   double offset) {
  const bool avx2 = unit == VectorUnit::kAvx2;
  switch (int32OffsetKind(offset)) {
    case Int32Offset::kZero:
      return avx2 ? int32ToSingleDirectAvx2<Int32Offset::kZero>(in, count, out, offset)
                  : int32ToSingleDirectSse2<Int32Offset::kZero>(in, count, out, offset);
    case Int32Offset::kUnsigned:
      return avx2 ? int32ToSingleDirectAvx2<Int32Offset::kUnsigned>(in, count, out, offset)
                  : int32ToSingleDirectSse2<Int32Offset::kUnsigned>(in, count, out, offset);
    case Int32Offset::kOther:
      return avx2 ? int32ToSingleAvx2(in, count, out, offset)
                  : int32ToSingleSse2(in, count, out, offset);
  }
}

void float64ToSingle(VectorUnit unit, const unsigned char* in, size_t count, unsigned char* out,
                     double offset) {
  if (unit == VectorUnit::kAvx2) {
    float64ToSingleAvx2(in, count, out, offset);
  } else {
    float64ToSingleSse2(in, count, out, offset);
  }
}

size_t scaledFloat32ToSingle(VectorUnit unit, const unsigned char* in, size_t count,
                             unsigned char* out, double scale, double offset) {
  return unit == VectorUnit::kAvx2 ? scaledFloat32ToSingleAvx2(in, count, out, scale, offset)
                                   : scaledFloat32ToSingleSse2(in, count, out, scale, offset);
}

size_t scaledInt16ToSingle(VectorUnit unit, const unsigned char* in, size_t count,
                           unsigned char* out, double scale, double offset) {
  return unit == VectorUnit::kAvx2 ? scaledInt16ToSingleAvx2(in, count, out, scale, offset)
                                   : scaledInt16ToSingleSse2(in, count, out, scale, offset);
}

}  // namespace fitsfloat
