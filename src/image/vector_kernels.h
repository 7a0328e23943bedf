// Conversions of whole runs of samples with the processor's vector unit, for
// the sample types and scalings where one IEEE conversion gives exactly the
// bits of the exact rule (sample_converter.h says when). Every x86-64
// processor has SSE2; wider units are used only where the processor has them.
#ifndef FITSFLOAT_IMAGE_VECTOR_KERNELS_H_
#define FITSFLOAT_IMAGE_VECTOR_KERNELS_H_

#include <cstddef>

namespace fitsfloat {

enum class VectorUnit {
  kSse2,  // every x86-64 processor
  kAvx2,  // 256-bit integer and double operations
};

// Whether this processor has `unit`, and the widest unit it has.
bool processorHas(VectorUnit unit);
VectorUnit widestVectorUnit();

// Big-endian signed 32-bit samples into big-endian singles:
// float(double(sample) + offset). `offset` must be an integer of magnitude at
// most 2^52, so that the sum is exact and the only rounding is to single.
void int32ToSingle(VectorUnit unit, const unsigned char* in, size_t count, unsigned char* out,
                   double offset);

// Big-endian doubles into big-endian singles: float(sample + offset), with
// `offset` +0 or -0, so that the sum is exact (-0 + +0 is +0, a signalling NaN
// comes out quiet) and the only rounding is to single.
void float64ToSingle(VectorUnit unit, const unsigned char* in, size_t count, unsigned char* out,
                     double offset);

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_VECTOR_KERNELS_H_
