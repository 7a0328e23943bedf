// What the kernels of every vector unit share (vector_kernels*.cc include it;
// nothing else should): the scalar forms that convert the samples after the
// last whole vector, and the samples a vector leaves to the rule; the facts
// about the bits that the vector forms test; and each unit's table.
//
// These functions are compiled for the baseline processor in every file that
// includes them: the AVX2 kernels are marked for AVX2 one by one, never by a
// flag for the whole file, so whichever copy of an inline function the linker
// keeps runs on any x86-64 processor.
#ifndef FITSFLOAT_CONVERT_VECTOR_KERNELS_INTERNAL_H_
#define FITSFLOAT_CONVERT_VECTOR_KERNELS_INTERNAL_H_

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "convert/vector_kernels.h"
#include "fits/big_endian.h"

namespace fitsfloat {
namespace kernels {

extern const VectorKernels kSse2Kernels;
extern const VectorKernels kAvx2Kernels;

// The scalar forms, for the samples after the last whole vector: the same
// IEEE operations in double and single as the vector forms.
inline void int32Tail(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  for (size_t i = 0; i < count; ++i) {
    const auto sample = static_cast<int32_t>(loadBigEndian32(in + 4 * i));
    const auto value = static_cast<float>(static_cast<double>(sample) + offset);
    storeBigEndian32(std::bit_cast<uint32_t>(value), out + 4 * i);
  }
}

inline void float64Tail(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  for (size_t i = 0; i < count; ++i) {
    const auto sample = std::bit_cast<double>(loadBigEndian64(in + 8 * i));
    const auto value = static_cast<float>(sample + offset);
    storeBigEndian32(std::bit_cast<uint32_t>(value), out + 4 * i);
  }
}

// The single sample with bits `bits` plus +0: the same bits, but -0 + +0 is
// +0 and a signalling NaN comes out quiet.
inline uint32_t identityBits(uint32_t bits) {
  if (bits == 0x80000000u) return 0;
  if ((bits & 0x7FFFFFFFu) > 0x7F800000u) return bits | 0x00400000u;
  return bits;
}

inline void float32IdentityTail(const unsigned char* in, size_t count, unsigned char* out) {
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
//
// The vector forms (scaledSumSse2, scaledSumAvx2) make the same tests, lane
// by lane.
constexpr uint64_t kBelowSingle = (uint64_t{1} << 29) - 1;
constexpr uint64_t kMidpointBits = uint64_t{1} << 28;
constexpr double kSmallestNormalSingle = 0x1p-126;

inline bool needsTheRule(double product, double offset, double sum) {
  const bool onMidpoint = (std::bit_cast<uint64_t>(sum) & kBelowSingle) == kMidpointBits ||
                          std::fabs(sum) < kSmallestNormalSingle;
  return onMidpoint && (sum - product != offset || sum - offset != product);
}

// The scaled conversion of one sample (`value` the sample as a double) into
// `out`; false, and nothing written, when the rule must decide it.
inline bool scaledOne(double value, double scale, double offset, unsigned char* out) {
  const double product = value * scale;
  const double sum = product + offset;
  if (needsTheRule(product, offset, sum)) return false;
  storeBigEndian32(std::bit_cast<uint32_t>(static_cast<float>(sum)), out);
  return true;
}

inline double float32At(const unsigned char* in) {
  return std::bit_cast<float>(loadBigEndian32(in));
}

inline double int16At(const unsigned char* in) { return static_cast<int16_t>(loadBigEndian16(in)); }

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

inline void int16Tail(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
                      bool hasBlank, int16_t blank) {
  for (size_t i = 0; i < count; ++i) {
    const auto sample = static_cast<int16_t>(loadBigEndian16(in + 2 * i));
    const auto value = static_cast<float>(sample + offset);
    const uint32_t bits = hasBlank && sample == blank ? kNullBits : std::bit_cast<uint32_t>(value);
    storeBigEndian32(bits, out + 4 * i);
  }
}

inline void int8Tail(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
                     bool hasBlank, uint8_t blank) {
  for (size_t i = 0; i < count; ++i) {
    const auto value = static_cast<float>(in[i] + offset);
    const uint32_t bits = hasBlank && in[i] == blank ? kNullBits : std::bit_cast<uint32_t>(value);
    storeBigEndian32(bits, out + 4 * i);
  }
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

inline Int32Offset int32OffsetKind(double offset) {
  if (offset == 0.0) return Int32Offset::kZero;
  if (offset == 0x1p31) return Int32Offset::kUnsigned;
  return Int32Offset::kOther;
}

}  // namespace kernels
}  // namespace fitsfloat

#endif  // FITSFLOAT_CONVERT_VECTOR_KERNELS_INTERNAL_H_
