// Samples per second of each conversion path, on one block of the size the
// output writer converts at a time, next to the exact rule it stands in for.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "convert/sample_converter.h"
#include "platform/process.h"

namespace fitsfloat {
namespace {

// That is 262144 samples: 256 KiB of input at 8 bits, 2 MiB at 64 bits, and 1 MiB of output
// whatever the input type.
constexpr size_t kSamples = size_t{1} << 18;

// Appends the highest byte first, the order FITS data has: the 16-bit word 0x1234 adds 0x12, then
// 0x34.
template <typename Word>
void appendBigEndian(Word bits, std::vector<unsigned char>& bytes) {
  // The shift has to be signed: it ends the loop by reaching -8, which an unsigned type could not
  // hold.
  for (int shift = 8 * (sizeof(Word) - 1); shift >= 0; shift -= 8)
    bytes.push_back(static_cast<unsigned char>(bits >> shift));
}

// Samples as a camera or an archive would hold them: integers spread over
// the whole range; floats of varied sign and magnitude.
std::vector<unsigned char> samples(int16_t bitpix) {
  // The fixed seed gives runs with the same BITPIX identical bytes, so their speeds can be
  // compared.
  std::mt19937_64 random(42);
  std::vector<unsigned char> bytes;
  std::normal_distribution<double> sky(1000.0, 300.0);
  for (size_t i = 0; i < kSamples; ++i) {
    // Scales a draw around 1000 by a power of two from 2^-20 to 2^19. The integer cases draw it
    // too but leave it unused.
    const double value = sky(random) * std::ldexp(1.0, static_cast<int>(random() % 40) - 20);
    switch (bitpix) {
      case 8:
        bytes.push_back(static_cast<unsigned char>(random()));
        break;
      case 16:
        appendBigEndian(static_cast<uint16_t>(random()), bytes);
        break;
      case 32:
        // Shifting the 64-bit draw by 0 to 63 varies the magnitude. Shifts up to 32 still fill all
        // 32 bits kept; a shift of 60 leaves a value below 16.
        appendBigEndian(static_cast<uint32_t>(random() >> (random() % 64)), bytes);
        break;
      case 64:
        appendBigEndian(static_cast<uint64_t>(random() >> (random() % 64)), bytes);
        break;
      case -32:
        appendBigEndian(std::bit_cast<uint32_t>(static_cast<float>(value)), bytes);
        break;
      default:
        appendBigEndian(std::bit_cast<uint64_t>(value), bytes);
    }
  }
  return bytes;
}

// Times SampleConverter on one vector unit. Samples, output buffer and converter are made before
// the loop, so their cost stays out of the rate.
void fastPath(benchmark::State& state, PixelScaling scaling, VectorUnit unit) {
  setFloatingPointEnvironment();
  // Checked before a converter for this unit is built or run; the benchmark is then reported as
  // skipped instead of failing the whole run.
  if (!processorHas(unit)) {
    state.SkipWithError("this processor lacks the vector unit");
    return;
  }
  std::vector<unsigned char> in = samples(scaling.type.bitpix);
  std::vector<unsigned char> out(kSamples * 4);
  SampleConverter converter(scaling, unit);
  for (auto _ : state) {
    converter.convert(in.data(), kSamples, out.data());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the output as read, so that it cannot drop the stores of a repeated
    // conversion.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}

// The baseline for fastPath: same samples and buffer sizes, but the scaling is passed on each call
// and no converter is built.
void exactRule(benchmark::State& state, PixelScaling scaling) {
  setFloatingPointEnvironment();
  std::vector<unsigned char> in = samples(scaling.type.bitpix);
  std::vector<unsigned char> out(kSamples * 4);
  for (auto _ : state) {
    convertSamplesExact(scaling, in.data(), kSamples, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}

// Times building a converter, which fastPath leaves out, for the same scaling as kInt16Scaled. It
// reports time per converter, not samples per second.
void tableSetUp(benchmark::State& state) {
  setFloatingPointEnvironment();
  for (auto _ : state) {
    SampleConverter converter(PixelScaling{*sampleTypeFor(16), 2.5f, 10.0f});
    benchmark::DoNotOptimize(&converter);
  }
}

// The looked-up type is dereferenced unchecked, so bitpix must be one that sampleTypeFor knows.
PixelScaling scaling(int16_t bitpix, float bscale, float bzero) {
  return PixelScaling{*sampleTypeFor(bitpix), bscale, bzero};
}

const PixelScaling kInt8{scaling(8, 1.0f, 0.0f)};
const PixelScaling kInt8Scaled{scaling(8, 2.5f, 10.0f)};
// Spelled out because scaling() takes no fourth value. The offset maps stored 0..255 to -128..127.
const PixelScaling kInt8SignedBlank{*sampleTypeFor(8), 1.0f, -128.0f, 0};
// Stored -32768..32767 becomes 0..65535.
const PixelScaling kInt16Unsigned{scaling(16, 1.0f, 32768.0f)};
const PixelScaling kInt16Scaled{scaling(16, 2.5f, 10.0f)};
const PixelScaling kInt32{scaling(32, 1.0f, 0.0f)};
// The offset is 2147483648, so results reach 2^32 - 1, more than a float's 24-bit significand can
// hold exactly.
const PixelScaling kInt32Unsigned{scaling(32, 1.0f, 0x1p31f)};
const PixelScaling kInt64{scaling(64, 1.0f, 0.0f)};
const PixelScaling kFloatIdentity{scaling(-32, 1.0f, 0.0f)};
const PixelScaling kFloatScaled{scaling(-32, 2.5f, 10.0f)};
const PixelScaling kDouble{scaling(-64, 1.0f, 0.0f)};
const PixelScaling kDoubleScaled{scaling(-64, 2.5f, 10.0f)};
constexpr VectorUnit kSse2 = VectorUnit::kSse2;
constexpr VectorUnit kAvx2 = VectorUnit::kAvx2;

BENCHMARK_CAPTURE(fastPath, Int8TableScaled, kInt8Scaled, kSse2);
BENCHMARK_CAPTURE(fastPath, Int8VectorSse2, kInt8, kSse2);
BENCHMARK_CAPTURE(fastPath, Int8VectorAvx2, kInt8, kAvx2);
BENCHMARK_CAPTURE(fastPath, Int8SignedBlankVectorSse2, kInt8SignedBlank, kSse2);
BENCHMARK_CAPTURE(fastPath, Int8SignedBlankVectorAvx2, kInt8SignedBlank, kAvx2);
BENCHMARK_CAPTURE(exactRule, Int8, kInt8);
BENCHMARK_CAPTURE(fastPath, Int16VectorSse2, kInt16Unsigned, kSse2);
BENCHMARK_CAPTURE(fastPath, Int16VectorAvx2, kInt16Unsigned, kAvx2);
BENCHMARK_CAPTURE(exactRule, Int16, kInt16Unsigned);
BENCHMARK_CAPTURE(fastPath, Int16TableScaled, kInt16Scaled, kSse2);
BENCHMARK_CAPTURE(exactRule, Int16Scaled, kInt16Scaled);
BENCHMARK(tableSetUp);
BENCHMARK_CAPTURE(fastPath, Int32VectorSse2, kInt32, kSse2);
BENCHMARK_CAPTURE(fastPath, Int32VectorAvx2, kInt32, kAvx2);
BENCHMARK_CAPTURE(exactRule, Int32, kInt32);
BENCHMARK_CAPTURE(fastPath, Int32UnsignedVectorSse2, kInt32Unsigned, kSse2);
BENCHMARK_CAPTURE(fastPath, Int32UnsignedVectorAvx2, kInt32Unsigned, kAvx2);
// Timed by the exact rule alone, as is DoubleScaled below.
BENCHMARK_CAPTURE(exactRule, Int64, kInt64);
BENCHMARK_CAPTURE(fastPath, FloatIdentitySse2, kFloatIdentity, kSse2);
BENCHMARK_CAPTURE(fastPath, FloatIdentityAvx2, kFloatIdentity, kAvx2);
BENCHMARK_CAPTURE(exactRule, FloatIdentity, kFloatIdentity);
BENCHMARK_CAPTURE(fastPath, FloatScaledVectorSse2, kFloatScaled, kSse2);
BENCHMARK_CAPTURE(fastPath, FloatScaledVectorAvx2, kFloatScaled, kAvx2);
BENCHMARK_CAPTURE(exactRule, FloatScaled, kFloatScaled);
BENCHMARK_CAPTURE(fastPath, DoubleVectorSse2, kDouble, kSse2);
BENCHMARK_CAPTURE(fastPath, DoubleVectorAvx2, kDouble, kAvx2);
BENCHMARK_CAPTURE(exactRule, Double, kDouble);
BENCHMARK_CAPTURE(exactRule, DoubleScaled, kDoubleScaled);

}  // namespace
}  // namespace fitsfloat

// Stands outside the namespaces because it defines main, which runs the benchmarks registered
// above.
BENCHMARK_MAIN();
