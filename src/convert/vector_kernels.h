// Conversions of whole runs of samples with the processor's vector unit, for
// the sample types and scalings where IEEE double arithmetic gives exactly the
// bits of the exact rule (sample_converter.h says when), or says when it may
// not. Every x86-64 processor has SSE2; wider units are used only where the
// processor has them. Each unit's kernels are a table of their own, in a file
// of their own (vector_kernels_sse2.cc, vector_kernels_avx2.cc).
#ifndef FITSFLOAT_CONVERT_VECTOR_KERNELS_H_
#define FITSFLOAT_CONVERT_VECTOR_KERNELS_H_

#include <cstddef>
#include <cstdint>

namespace fitsfloat {

enum class VectorUnit {
  kSse2,  // every x86-64 processor
  kAvx2,  // 256-bit integer and double operations, and fused multiply-add
};

// Whether this processor has `unit`, and the widest unit it has.
bool processorHas(VectorUnit unit);
VectorUnit widestVectorUnit();

// Marks the upper halves of the 256-bit registers unused, on processors that
// have them. Other code in the process (library code) may leave them marked
// in use, and while they are, some processors run every 128-bit SSE
// instruction several times slower (the baseline kernels, the scalar double
// and single arithmetic). Cheap: one instruction, once per run of samples.
void clearUpperRegisterHalves();

// The conversions of one vector unit, each over a run of `count` samples at
// `in` into `count` big-endian singles at `out`.
struct VectorKernels {
  // Big-endian signed 32-bit samples: float(double(sample) + offset).
  // `offset` must be an integer of magnitude at most 2^52, so that the sum is
  // exact and the only rounding is to single. Offsets 0 and 2^31 (the
  // unsigned convention) go without double.
  void (*int32ToSingle)(const unsigned char* in, size_t count, unsigned char* out, double offset);

  // Big-endian doubles: float(sample + offset), with `offset` +0 or -0, so
  // that the sum is exact (-0 + +0 is +0, a signalling NaN comes out quiet)
  // and the only rounding is to single.
  void (*float64ToSingle)(const unsigned char* in, size_t count, unsigned char* out, double offset);

  // Big-endian singles with BSCALE 1 and BZERO +0: the bits as they are,
  // except that -0 + +0 is +0 and a signalling NaN comes out quiet.
  void (*float32Identity)(const unsigned char* in, size_t count, unsigned char* out);

  // Big-endian signed 16-bit samples: sample + offset, computed in 32-bit
  // integers, or NaN for the sample `blank` when there is one (`hasBlank`).
  // `offset` must be at most 2^23 in magnitude, so that every sum is an
  // integer below 2^24 and so a single, exactly.
  void (*int16ToSingle)(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
                        bool hasBlank, int16_t blank);

  // Unsigned 8-bit samples: sample + offset, computed in 32-bit integers, or
  // NaN for the sample `blank` when there is one (`hasBlank`). `offset` must
  // be at most 2^23 in magnitude, as for `int16ToSingle`.
  void (*int8ToSingle)(const unsigned char* in, size_t count, unsigned char* out, int32_t offset,
                       bool hasBlank, uint8_t blank);

  // Big-endian singles (`scaledFloat32ToSingle`) or 16-bit integers
  // (`scaledInt16ToSingle`): the product with `scale` and the sum with
  // `offset` in double, then rounded to single. `scale` and `offset` must be
  // finite singles. The product of a sample and a single is exact in double;
  // the sum is rounded to double once, where the exact rule rounds it to the
  // extended format. Both then round to single, and give the same single
  // unless the sum is inexact in double and lands on a value that a rounding
  // to single cannot decide by itself: a midpoint between two singles or a
  // value outside the range of normal singles. Each stops before the first
  // such sample and returns how many samples it converted, so that the
  // caller converts that one sample by the rule and goes on after it. With
  // AVX2, most runs of float samples take a single fused multiply-add in
  // single precision instead, where that rounds as the rule does
  // (vector_kernels_avx2.cc says when).
  size_t (*scaledFloat32ToSingle)(const unsigned char* in, size_t count, unsigned char* out,
                                  double scale, double offset);
  size_t (*scaledInt16ToSingle)(const unsigned char* in, size_t count, unsigned char* out,
                                double scale, double offset);
};

// The kernels that use `unit`, which the processor must have (processorHas):
// a table that lives as long as the program.
const VectorKernels& vectorKernels(VectorUnit unit);

}  // namespace fitsfloat

#endif  // FITSFLOAT_CONVERT_VECTOR_KERNELS_H_
