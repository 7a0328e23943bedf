#include "convert/vector_kernels.h"

#include <immintrin.h>

#include "convert/vector_kernels_internal.h"

namespace fitsfloat {
namespace {

__attribute__((target("avx2,fma"))) void clearUpperRegisterHalvesAvx2() { _mm256_zeroupper(); }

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

const VectorKernels& vectorKernels(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kSse2:
      return kernels::kSse2Kernels;
    case VectorUnit::kAvx2:
      return kernels::kAvx2Kernels;
  }
  return kernels::kSse2Kernels;
}

}  // namespace fitsfloat
