#include "convert/vector_kernels.h"

#include <gtest/gtest.h>

namespace fitsfloat {
namespace {

// The sample converter's tests hold each unit's kernels to the exact rule;
// they would pass as well if a unit were handed another's table.
TEST(VectorKernels, EachUnitHasATableOfItsOwn) {
  if (!processorHas(VectorUnit::kAvx2)) GTEST_SKIP() << "this processor lacks AVX2";
  const VectorKernels& sse2 = vectorKernels(VectorUnit::kSse2);
  const VectorKernels& avx2 = vectorKernels(VectorUnit::kAvx2);
  EXPECT_NE(sse2.int32ToSingle, avx2.int32ToSingle);
  EXPECT_NE(sse2.float64ToSingle, avx2.float64ToSingle);
  EXPECT_NE(sse2.float32Identity, avx2.float32Identity);
  EXPECT_NE(sse2.int16ToSingle, avx2.int16ToSingle);
  EXPECT_NE(sse2.int8ToSingle, avx2.int8ToSingle);
  EXPECT_NE(sse2.scaledFloat32ToSingle, avx2.scaledFloat32ToSingle);
  EXPECT_NE(sse2.scaledInt16ToSingle, avx2.scaledInt16ToSingle);
}

}  // namespace
}  // namespace fitsfloat
