// The kernels for AVX2 and its fused multiply-add: eight samples at a time,
// in 256-bit registers, for processors that have AVX2 (processorHas). They
// are marked for AVX2 one by one, not the whole file by a compiler flag, so
// that the functions this file shares with the SSE2 kernels
// (vector_kernels_internal.h) stay code for any x86-64 processor.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "convert/vector_kernels.h"
#include "convert/vector_kernels_internal.h"

namespace fitsfloat {
namespace kernels {
namespace {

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

// Offsets 0 and 2^31 without double: Int32Offset (vector_kernels_internal.h)
// says why these sums give the rule's bits.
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

FITSFLOAT_AVX2 void int32ToSingleInDoubleAvx2(const unsigned char* in, size_t count,
                                              unsigned char* out, double offset) {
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

// The sum rounded to double, and where the rule must decide instead: the
// tests of needsTheRule (vector_kernels_internal.h says why they suffice).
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

void int32ToSingleAvx2(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  switch (int32OffsetKind(offset)) {
    case Int32Offset::kZero:
      return int32ToSingleDirectAvx2<Int32Offset::kZero>(in, count, out, offset);
    case Int32Offset::kUnsigned:
      return int32ToSingleDirectAvx2<Int32Offset::kUnsigned>(in, count, out, offset);
    case Int32Offset::kOther:
      return int32ToSingleInDoubleAvx2(in, count, out, offset);
  }
}

}  // namespace

constinit const VectorKernels kAvx2Kernels = {
    .int32ToSingle = int32ToSingleAvx2,
    .float64ToSingle = float64ToSingleAvx2,
    .float32Identity = float32IdentityAvx2,
    .int16ToSingle = int16ToSingleAvx2,
    .int8ToSingle = int8ToSingleAvx2,
    .scaledFloat32ToSingle = scaledFloat32ToSingleAvx2,
    .scaledInt16ToSingle = scaledInt16ToSingleAvx2,
};

}  // namespace kernels
}  // namespace fitsfloat
