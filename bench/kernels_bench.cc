// Samples per second of each conversion path, on one block of the size the
// output writer converts at a time, next to the exact rule it stands in for.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "image/sample_converter.h"
#include "platform/process.h"

namespace fitsfloat {
namespace {

constexpr size_t kSamples = size_t{1} << 18;

// Samples as a camera or an archive would hold them: 16-bit values spread
// over the whole range; floats of varied sign and magnitude.
std::vector<unsigned char> samples(int16_t bitpix) {
  std::mt19937 random(42);
  std::vector<unsigned char> bytes;
  std::normal_distribution<float> sky(1000.0f, 300.0f);
  for (size_t i = 0; i < kSamples; ++i) {
    if (bitpix == 16) {
      auto value = static_cast<uint16_t>(random());
      bytes.push_back(static_cast<unsigned char>(value >> 8));
      bytes.push_back(static_cast<unsigned char>(value));
    } else {
      float value = sky(random) * std::ldexp(1.0f, static_cast<int>(random() % 40) - 20);
      uint32_t bits;
      std::memcpy(&bits, &value, 4);
      for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<unsigned char>(bits >> shift));
    }
  }
  return bytes;
}

void fastPath(benchmark::State& state, PixelScaling scaling) {
  setFloatingPointEnvironment();
  std::vector<unsigned char> in = samples(scaling.bitpix);
  std::vector<unsigned char> out(kSamples * 4);
  SampleConverter converter(scaling);
  for (auto _ : state) {
    converter.convert(in.data(), kSamples, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}

void exactRule(benchmark::State& state, PixelScaling scaling) {
  setFloatingPointEnvironment();
  std::vector<unsigned char> in = samples(scaling.bitpix);
  std::vector<unsigned char> out(kSamples * 4);
  for (auto _ : state) {
    convertSamplesExact(scaling, in.data(), kSamples, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}

void tableSetUp(benchmark::State& state) {
  setFloatingPointEnvironment();
  for (auto _ : state) {
    SampleConverter converter(PixelScaling{16, 2.5f, 10.0f});
    benchmark::DoNotOptimize(&converter);
  }
}

const PixelScaling kInt16Unsigned{16, 1.0f, 32768.0f};
const PixelScaling kInt16Scaled{16, 2.5f, 10.0f};
const PixelScaling kFloatIdentity{-32, 1.0f, 0.0f};
const PixelScaling kFloatScaled{-32, 2.5f, 10.0f};

BENCHMARK_CAPTURE(fastPath, Int16Table, kInt16Unsigned);
BENCHMARK_CAPTURE(exactRule, Int16, kInt16Unsigned);
BENCHMARK_CAPTURE(fastPath, Int16TableScaled, kInt16Scaled);
BENCHMARK_CAPTURE(exactRule, Int16Scaled, kInt16Scaled);
BENCHMARK(tableSetUp);
BENCHMARK_CAPTURE(fastPath, FloatIdentity, kFloatIdentity);
BENCHMARK_CAPTURE(exactRule, FloatIdentity, kFloatIdentity);
BENCHMARK_CAPTURE(exactRule, FloatScaled, kFloatScaled);

}  // namespace
}  // namespace fitsfloat

BENCHMARK_MAIN();
