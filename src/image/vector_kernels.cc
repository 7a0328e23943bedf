#include "image/vector_kernels.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace fitsfloat {
namespace {

// The scalar forms, for the samples after the last whole vector: the same
// IEEE operations in double and single as the vector forms.
void int32Tail(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t stored;
    std::memcpy(&stored, in + 4 * i, 4);
    const auto sample = static_cast<int32_t>(__builtin_bswap32(stored));
    const auto value = static_cast<float>(static_cast<double>(sample) + offset);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(out + 4 * i, &bits, 4);
  }
}

void float64Tail(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t stored;
    std::memcpy(&stored, in + 8 * i, 8);
    stored = __builtin_bswap64(stored);
    double sample;
    std::memcpy(&sample, &stored, 8);
    const auto value = static_cast<float>(sample + offset);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(out + 4 * i, &bits, 4);
  }
}

// SSE2 has no byte shuffle: bytes swap within 16-bit words, then the words
// within each 32-bit (or 64-bit) lane.
__m128i swapBytesIn32(__m128i v) {
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}

__m128i swapBytesIn64(__m128i v) {
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
}

void int32ToSingleSse2(const unsigned char* in, size_t count, unsigned char* out, double offset) {
  const __m128d add = _mm_set1_pd(offset);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i samples =
        swapBytesIn32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i)));
    const __m128d low = _mm_add_pd(_mm_cvtepi32_pd(samples), add);
    const __m128d high = _mm_add_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(samples, samples)), add);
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

#define FITSFLOAT_AVX2 __attribute__((target("avx2")))

FITSFLOAT_AVX2 __m256i swapBytesIn32Avx2(__m256i v) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return _mm256_shuffle_epi8(v, order);
}

FITSFLOAT_AVX2 __m256i swapBytesIn64Avx2(__m256i v) {
  const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(v, order);
}

FITSFLOAT_AVX2 void int32ToSingleAvx2(const unsigned char* in, size_t count, unsigned char* out,
                                      double offset) {
  const __m256d add = _mm256_set1_pd(offset);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i samples =
        swapBytesIn32Avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i)));
    const __m256d low = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(samples)), add);
    const __m256d high =
        _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(samples, 1)), add);
    const __m256 values = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)),
                                               _mm256_cvtpd_ps(high), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        swapBytesIn32Avx2(_mm256_castps_si256(values)));
  }
  int32Tail(in + 4 * i, count - i, out + 4 * i, offset);
}

FITSFLOAT_AVX2 void float64ToSingleAvx2(const unsigned char* in, size_t count, unsigned char* out,
                                        double offset) {
  const __m256d add = _mm256_set1_pd(offset);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const auto* from = reinterpret_cast<const __m256i*>(in + 8 * i);
    const __m256d low = _mm256_castsi256_pd(swapBytesIn64Avx2(_mm256_loadu_si256(from)));
    const __m256d high = _mm256_castsi256_pd(swapBytesIn64Avx2(_mm256_loadu_si256(from + 1)));
    const __m256 values =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_add_pd(low, add))),
                             _mm256_cvtpd_ps(_mm256_add_pd(high, add)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        swapBytesIn32Avx2(_mm256_castps_si256(values)));
  }
  float64Tail(in + 8 * i, count - i, out + 4 * i, offset);
}

}  // namespace

bool processorHas(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kSse2:
      return true;
    case VectorUnit::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

VectorUnit widestVectorUnit() {
  return processorHas(VectorUnit::kAvx2) ? VectorUnit::kAvx2 : VectorUnit::kSse2;
}

void int32ToSingle(VectorUnit unit, const unsigned char* in, size_t count, unsigned char* out,
                   double offset) {
  if (unit == VectorUnit::kAvx2) {
    int32ToSingleAvx2(in, count, out, offset);
  } else {
    int32ToSingleSse2(in, count, out, offset);
  }
}

void float64ToSingle(VectorUnit unit, const unsigned char* in, size_t count, unsigned char* out,
                     double offset) {
  if (unit == VectorUnit::kAvx2) {
    float64ToSingleAvx2(in, count, out, offset);
  } else {
    float64ToSingleSse2(in, count, out, offset);
  }
}

}  // namespace fitsfloat
