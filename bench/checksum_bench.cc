// Bytes per second of the checksum sum, on one block of the size the output
// writer makes at a time: what a pass that only sums an HDU's data costs.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fits/checksum.h"

namespace fitsfloat {
namespace {

void checksumSum(benchmark::State& state) {
  std::vector<unsigned char> bytes(size_t{1} << 21);
  std::mt19937 random(42);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  for (auto _ : state) {
    OnesComplementSum sum;
    sum.add(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(sum.value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(checksumSum);

}  // namespace
}  // namespace fitsfloat
