// The kernels for SSE2, which every x86-64 processor has: four samples at a
// time, in 128-bit registers.
#include <emmintrin.h>

#include "convert/vector_kernels.h"
#include "convert/vector_kernels_internal.h"

namespace fitsfloat {
namespace kernels {
namespace {

// SSE2 has no byte shuffle: bytes swap within 16-bit words, then the words
// within each 32-bit (or 64-bit) lane.
__m128i swapBytesIn32(__m128i v) {
  // Bytes 0 1 2 3 of a lane become 1 0 3 2 here, and exchanging the two words then gives 3 2 1 0.
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  // Each of the two shuffles moves words in one half of the register only, so it takes both to
  // cover the four lanes.
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}

__m128i swapBytesIn64(__m128i v) {
  // The same byte swap as in swapBytesIn32, but the shuffles then reverse all four words of a
  // lane: 1 0 3 2 5 4 7 6 becomes 7 6 5 4 3 2 1 0.
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Loads eight samples at once and converts them in two halves of four, since each grows from 2
// bytes to 4. The null sample is compared with the sample as stored, before the offset is added.
void int16ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
                       bool hasBlank, int16_t blank) {
  const __m128i offsets = _mm_set1_epi32(offset);
  // Without a null sample, a value no sample can have.
  const __m128i blanks = _mm_set1_epi32(hasBlank ? blank : INT32_MIN);
  const __m128i nulls = _mm_set1_epi32(static_cast<int32_t>(kNullBits));
  size_t i = 0;
  // A step runs only when eight whole samples are left, so the 16 bytes loaded and the 32 stored
  // stay within the buffers.
  for (; i + 8 <= count; i += 8) {
    __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    samples = _mm_or_si128(_mm_slli_epi16(samples, 8), _mm_srli_epi16(samples, 8));
    for (int half = 0; half < 2; ++half) {
      // Pairing each word with itself puts the sample in the upper half of a 32-bit lane, and the
      // arithmetic shift brings it down with its sign: 0xFFFE becomes 0xFFFEFFFE, then -2.
      const __m128i wide = _mm_srai_epi32(
          half == 0 ? _mm_unpacklo_epi16(samples, samples) : _mm_unpackhi_epi16(samples, samples),
          16);
      // The offset is added in integers, so that only the conversion to single can round: -32768
      // with offset 32768 gives exactly 0.
      const __m128i values = _mm_castps_si128(_mm_cvtepi32_ps(_mm_add_epi32(wide, offsets)));
      const __m128i isNull = _mm_cmpeq_epi32(wide, blanks);
      // SSE2 has no blend instruction. The comparison leaves a lane all ones or all zeros, so the
      // masks take either the NaN bits or the value, whole.
      const __m128i bits =
          _mm_or_si128(_mm_and_si128(isNull, nulls), _mm_andnot_si128(isNull, values));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16 * half), swapBytesIn32(bits));
    }
  }
  // The 0 to 7 samples left over go one way only, through the tail, with both pointers moved on by
  // i samples: 2 bytes each in the input, 4 in the output.
  int16Tail(in + 2 * i, count - i, out + 4 * i, offset, hasBlank, blank);
}

// Four samples widened to 32-bit words (`wide`) plus the offset, or NaN
// where a sample is the null one, stored as big-endian singles.
template <bool kHasBlank>
void int8FourSse2(__m128i wide, __m128i offsets, __m128i blanks, __m128i nulls,
                  unsigned char* out) {
  __m128i bits = _mm_castps_si128(_mm_cvtepi32_ps(_mm_add_epi32(wide, offsets)));
  // Decided at compile time, so the variant without a null sample does not even compare; `blanks`
  // and `nulls` are then unused.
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
  // The null sample is unsigned and widens without a sign, as the samples do below, so the two
  // compare equal as 32-bit words.
  const __m128i blanks = _mm_set1_epi32(blank);
  const __m128i nulls = _mm_set1_epi32(static_cast<int32_t>(kNullBits));
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Interleaving with zero widens the bytes as unsigned: 200 stays 200, where a sign extension
    // would make it -56.
    const __m128i low = _mm_unpacklo_epi8(samples, zero);
    const __m128i high = _mm_unpackhi_epi8(samples, zero);
    unsigned char* to = out + 4 * i;
    // Low before high at both levels of unpacking keeps the order: samples 0-3, 4-7, 8-11 and
    // 12-15 go to output bytes 0, 16, 32 and 48.
    int8FourSse2<kHasBlank>(_mm_unpacklo_epi16(low, zero), offsets, blanks, nulls, to);
    int8FourSse2<kHasBlank>(_mm_unpackhi_epi16(low, zero), offsets, blanks, nulls, to + 16);
    int8FourSse2<kHasBlank>(_mm_unpacklo_epi16(high, zero), offsets, blanks, nulls, to + 32);
    int8FourSse2<kHasBlank>(_mm_unpackhi_epi16(high, zero), offsets, blanks, nulls, to + 48);
  }
  int8Tail(in + i, count - i, out + 4 * i, offset, kHasBlank, blank);
}

// Offsets 0 and 2^31 without double: Int32Offset (vector_kernels_internal.h)
// says why these sums give the rule's bits.
__m128 int32ToSingleSse2(__m128i samples, Int32Offset kind) {
  if (kind == Int32Offset::kZero) return _mm_cvtepi32_ps(samples);
  // Flipping the top bit adds 2^31 modulo 2^32, which makes the sample an unsigned word: -2^31
  // becomes 0 and -1 becomes 0x7FFFFFFF. SSE2 converts signed words only, so the word is converted
  // in two 16-bit halves.
  const __m128i word = _mm_xor_si128(samples, _mm_set1_epi32(INT32_MIN));
  // Both halves are below 2^16 and convert exactly, as does the scaling by a power of two, so the
  // final addition is the only step that rounds. For word 0x01000001, 256 * 65536 + 1 = 16777217
  // rounds to 16777216 under the default rounding.
  const __m128 upper = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(word, 16)), _mm_set1_ps(0x1p16f));
  const __m128 lower = _mm_cvtepi32_ps(_mm_and_si128(word, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(upper, lower);
}

// The kind is a template argument, so the loop does not test it for every four samples. `offset`
// serves the tail alone and must be the one that kKind stands for.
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

// For any other offset: a 32-bit integer is exact in double, so the sum is rounded to double and
// then to single. Two registers of two doubles hold the four samples.
void int32ToSingleInDoubleSse2(const unsigned char* in, size_t count, unsigned char* out,
                               double offset) {
  const __m128d add = _mm_set1_pd(offset);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i samples =
        swapBytesIn32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i)));
    const __m128d low = _mm_add_pd(_mm_cvtepi32_pd(samples), add);
    // The conversion to double reads only the lower two integers, so the upper two are first
    // copied down.
    const __m128d high = _mm_add_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(samples, samples)), add);
    // Each conversion to single leaves its two results in the lower half of a register; the move
    // puts the second pair above the first.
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
    // Four doubles take 32 bytes, hence two loads; `from + 1` is 16 bytes on, that is, two
    // samples.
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

// Works on the words as they lie in the file, without any swap, so its masks have to be in stored
// byte order too. NaNs get their quiet bit, -0 becomes +0, and other samples pass unchanged.
void float32IdentitySse2(const unsigned char* in, size_t count, unsigned char* out) {
  const __m128i exponent = _mm_set1_epi32(static_cast<int32_t>(kStoredExponent));
  const __m128i significand = _mm_set1_epi32(static_cast<int32_t>(kStoredSignificand));
  const __m128i quietBit = _mm_set1_epi32(static_cast<int32_t>(kStoredQuietBit));
  const __m128i minusZero = _mm_set1_epi32(static_cast<int32_t>(kStoredMinusZero));
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    // A NaN has every exponent bit set and a significand that is not zero; the second condition
    // keeps infinities out.
    const __m128i isNan =
        _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(bits, significand), _mm_setzero_si128()),
                         _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent));
    const __m128i quiet = _mm_or_si128(bits, _mm_and_si128(isNan, quietBit));
    // Lanes equal to -0 are cleared to all zero bits, which is +0.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     _mm_andnot_si128(_mm_cmpeq_epi32(bits, minusZero), quiet));
  }
  float32IdentityTail(in + 4 * i, count - i, out + 4 * i);
}

// The scaled conversion of four samples, held as doubles in `low` and `high`:
// the four singles, and whether any of them must be left to the rule.
struct ScaledFour {
  // Meaningful for storing only when needsTheRule is false; the callers drop all four otherwise.
  __m128 singles;
  bool needsTheRule;
};

// The sum rounded to double, and where the rule must decide instead: the
// tests of needsTheRule (vector_kernels_internal.h says why they suffice).
__m128d scaledSumSse2(__m128d value, __m128d scale, __m128d offset, __m128d* needsRule) {
  const __m128d product = _mm_mul_pd(value, scale);
  const __m128d sum = _mm_add_pd(product, offset);
  // SSE2 compares 32-bit words: the low words hold the bits below the single's.
  const __m128i below = _mm_and_si128(_mm_castpd_si128(sum), _mm_set1_epi64x(kBelowSingle));
  // A double matches only if both its 32-bit words do, so the result is combined with itself after
  // the two words of each lane trade places.
  const __m128i words = _mm_cmpeq_epi32(below, _mm_set1_epi64x(kMidpointBits));
  const __m128i midpoint = _mm_and_si128(words, _mm_shuffle_epi32(words, _MM_SHUFFLE(2, 3, 0, 1)));
  // Clearing the sign bit gives the absolute value, so one comparison serves sums of both signs.
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), sum);
  // Below the smallest normal single, singles have fewer significant bits, and the midpoints lie
  // elsewhere than the bit pattern tested; such sums therefore all count as possible midpoints.
  const __m128d onMidpoint = _mm_or_pd(_mm_castsi128_pd(midpoint),
                                       _mm_cmplt_pd(magnitude, _mm_set1_pd(kSmallestNormalSingle)));
  // Both differences are needed, as a small term can vanish in a large one. With product 2^60 and
  // offset 1 the sum is 2^60: taking the offset away still gives the product, but taking the
  // product away gives 0, not 1. With the terms exchanged, only the other test notices.
  const __m128d inexact = _mm_or_pd(_mm_cmpneq_pd(_mm_sub_pd(sum, product), offset),
                                    _mm_cmpneq_pd(_mm_sub_pd(sum, offset), product));
  *needsRule = _mm_and_pd(onMidpoint, inexact);
  return sum;
}

ScaledFour scaledFourSse2(__m128d low, __m128d high, __m128d scale, __m128d offset) {
  __m128d lowNeeds, highNeeds;
  const __m128d lowSum = scaledSumSse2(low, scale, offset, &lowNeeds);
  const __m128d highSum = scaledSumSse2(high, scale, offset, &highNeeds);
  // The mask gathers the sign bits of both lanes, so one doubtful sample among the four sets the
  // flag for all.
  return {_mm_movelh_ps(_mm_cvtpd_ps(lowSum), _mm_cvtpd_ps(highSum)),
          _mm_movemask_pd(_mm_or_pd(lowNeeds, highNeeds)) != 0};
}

// Stops at the first four samples of which one needs the rule, so it can return before `count` is
// reached. The result counts from the start of `in`, the i samples already stored included.
size_t scaledFloat32ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out,
                                 double scale, double offset) {
  const __m128d scales = _mm_set1_pd(scale);
  const __m128d offsets = _mm_set1_pd(offset);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 samples = _mm_castsi128_ps(
        swapBytesIn32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i))));
    // Widening to double is exact but reads the lower two singles only, so the upper two are moved
    // down for the second half.
    const ScaledFour four = scaledFourSse2(
        _mm_cvtps_pd(samples), _mm_cvtps_pd(_mm_movehl_ps(samples, samples)), scales, offsets);
    // Nothing of these four has been stored yet; the tail gets exactly them, and later samples are
    // not touched by this call.
    if (four.needsTheRule)
      return i + scaledTail<4, float32At>(in + 4 * i, 4, out + 4 * i, scale, offset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     swapBytesIn32(_mm_castps_si128(four.singles)));
  }
  return i + scaledTail<4, float32At>(in + 4 * i, count - i, out + 4 * i, scale, offset);
}

// Follows the same course as scaledFloat32ToSingleSse2, early return included. It looks for no
// null sample: each one is scaled as a number.
size_t scaledInt16ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out,
                               double scale, double offset) {
  const __m128d scales = _mm_set1_pd(scale);
  const __m128d offsets = _mm_set1_pd(offset);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // Loads 8 bytes, just the four samples; a full 16-byte load could run past the end of the
    // input on the last step.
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

// Picks the variant once per call. The explicit template argument selects the template above, not
// this function of the same name.
void int8ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
                      bool hasBlank, uint8_t blank) {
  if (hasBlank) {
    int8ToSingleSse2<true>(in, count, out, offset, blank);
  } else {
    int8ToSingleSse2<false>(in, count, out, offset, blank);
  }
}

// The offset is classified once, before any loop, and is still passed on because the tails take it
// as a double.
void int32ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  switch (int32OffsetKind(offset)) {
    case Int32Offset::kZero:
      return int32ToSingleDirectSse2<Int32Offset::kZero>(in, count, out, offset);
    case Int32Offset::kUnsigned:
      return int32ToSingleDirectSse2<Int32Offset::kUnsigned>(in, count, out, offset);
    case Int32Offset::kOther:
      return int32ToSingleInDoubleSse2(in, count, out, offset);
  }
}

}  // namespace

// Initialised at compile time, so the table can be used even during the start-up of other globals.
// Designated initialisers must keep the order in which VectorKernels declares its members.
constinit const VectorKernels kSse2Kernels = {
    .int32ToSingle = int32ToSingleSse2,
    .float64ToSingle = float64ToSingleSse2,
    .float32Identity = float32IdentitySse2,
    .int16ToSingle = int16ToSingleSse2,
    .int8ToSingle = int8ToSingleSse2,
    .scaledFloat32ToSingle = scaledFloat32ToSingleSse2,
    .scaledInt16ToSingle = scaledInt16ToSingleSse2,
};

}  // namespace kernels
}  // namespace fitsfloat
