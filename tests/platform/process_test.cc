// The process-wide settings of the run, on whichever system the tests run.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

#ifdef _WIN32
#include <float.h>
#else
#include <fenv.h>
#include <fpu_control.h>
#endif

namespace fitsfloat {
namespace {

// The opposite of what the run wants: rounding upward, 53-bit long double
// arithmetic, and a division by zero that traps.
void disturbFloatingPoint() {
  std::fesetround(FE_UPWARD);
#ifdef _WIN32
  unsigned int current = 0;
  ::_controlfp_s(&current, _MCW_EM & ~_EM_ZERODIVIDE, _MCW_EM);
  const unsigned short x87 = 0x0a7b;  // 53 bits, upward, divide by zero unmasked
  __asm__ volatile("fldcw %0" : : "m"(x87));
#else
  fpu_control_t x87 =
      (_FPU_DEFAULT & ~(_FPU_EXTENDED | _FPU_RC_ZERO | _FPU_MASK_ZM)) | _FPU_DOUBLE | _FPU_RC_UP;
  _FPU_SETCW(x87);
  ::feenableexcept(FE_DIVBYZERO);
#endif
}

TEST(Process, FloatingPointIsExtendedPrecisionRoundedToNearestAndNeverTraps) {
  disturbFloatingPoint();
  setFloatingPointEnvironment();

  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  // Folded by the compiler, these are what nearest rounding gives.
  constexpr long double kThird = 1.0L / 3.0L;
  constexpr double kDoubleThird = 1.0 / 3.0;
  volatile long double one = 1, three = 3, epsilon = 0x1p-63L, zero = 0;
  volatile double doubleOne = 1, doubleThree = 3, doubleZero = 0;
  EXPECT_EQ(one / three, kThird);
  EXPECT_NE(one + epsilon, one) << "long double lost its 64-bit significand";
  EXPECT_EQ(doubleOne / doubleThree, kDoubleThird);
  EXPECT_TRUE(std::isinf(one / zero));
  EXPECT_TRUE(std::isinf(doubleOne / doubleZero));
  EXPECT_TRUE(std::isnan(zero / zero));
}

}  // namespace
}  // namespace fitsfloat
