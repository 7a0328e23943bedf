#include "convert/sample_converter.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "fits/big_endian.h"

namespace fitsfloat {
namespace {

// The rule for one sample. Taking the sample as long double is exact for
// every type; the product is exact or rounded once, the sum rounded once, and
// the result rounded once more to single precision where it is stored.
float scaled(long double sample, long double bscale, long double bzero) {
  return static_cast<float>(bscale * sample + bzero);
}

// The rule over a run of samples of one type: `Word` is the unsigned word the
// sample is stored in, `Sample` what its bits mean.
template <typename Word, typename Sample>
void exactLoop(const PixelScaling& scaling, const unsigned char* in, size_t count,
               unsigned char* out) {
  // The scaling is read once, outside the loops, to keep them tight.
  const long double bscale = scaling.bscale;
  const long double bzero = scaling.bzero;
  if constexpr (std::is_integral_v<Sample>) {
    const bool hasBlank = scaling.blank.has_value();
    const int64_t blank = scaling.blank.value_or(0);
    const uint32_t nan = std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN());
    for (size_t i = 0; i < count; ++i) {
      const auto sample = static_cast<Sample>(loadBigEndian<Word>(in + sizeof(Word) * i));
      storeBigEndian32(hasBlank && sample == blank
                           ? nan
                           : std::bit_cast<uint32_t>(scaled(sample, bscale, bzero)),
                       out + 4 * i);
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      const auto sample = std::bit_cast<Sample>(loadBigEndian<Word>(in + sizeof(Word) * i));
      storeBigEndian32(std::bit_cast<uint32_t>(scaled(sample, bscale, bzero)), out + 4 * i);
    }
  }
}

// Where the double arithmetic of a vector kernel decides the rounding, its
// result; every sample it leaves to the rule, by the rule.
using ScaledKernel = size_t (*)(const unsigned char*, size_t, unsigned char*, double, double);
void convertScaled(ScaledKernel kernel, const PixelScaling& scaling, const unsigned char* in,
                   size_t count, unsigned char* out) {
  const auto size = static_cast<size_t>(scaling.type.bytes);
  size_t done = 0;
  while (true) {
    done += kernel(in + size * done, count - done, out + 4 * done, scaling.bscale, scaling.bzero);
    if (done == count) return;
    convertSamplesExact(scaling, in + size * done, 1, out + 4 * done);
    ++done;
  }
}

bool finiteScaling(const PixelScaling& scaling) {
  return std::isfinite(scaling.bscale) && std::isfinite(scaling.bzero);
}

// BSCALE 1 and an integer BZERO of at most 2^23: an 8- or 16-bit integer plus
// that offset is an integer below 2^24, a single exactly, as the rule's
// result is. No rounding at all, so integer arithmetic gives the same bits.
// The usual offsets (-128 for signed bytes, 32768 for unsigned words) are here.
bool smallIntegerOffset(const PixelScaling& scaling) {
  return scaling.bscale == 1.0f && std::rint(scaling.bzero) == scaling.bzero &&
         std::fabs(scaling.bzero) <= 0x1p23f;
}

// Every sample of a 1- or 2-byte type, in the order of its bytes as stored
// read as a native word, converted exactly: 16-bit samples by the vector
// kernel where it decides and by the rule where it does not, null samples
// NaN. Built in pieces through a small buffer, and never zero-filled first:
// every entry is written once.
template <typename Word>
std::unique_ptr<uint32_t[]> everySampleConverted(const PixelScaling& scaling,
                                                 const VectorKernels& kernels) {
  constexpr size_t kCount = size_t{1} << (8 * sizeof(Word));
  constexpr size_t kPiece = 256;
  auto table = std::make_unique_for_overwrite<uint32_t[]>(kCount);
  auto* out = reinterpret_cast<unsigned char*>(table.get());
  const bool vector = sizeof(Word) == 2 && finiteScaling(scaling);
  for (size_t first = 0; first < kCount; first += kPiece) {
    Word stored[kPiece];
    for (size_t i = 0; i < kPiece; ++i) stored[i] = static_cast<Word>(first + i);
    const auto* in = reinterpret_cast<const unsigned char*>(stored);
    if (vector) {
      convertScaled(kernels.scaledInt16ToSingle, scaling, in, kPiece, out + 4 * first);
    } else {
      convertSamplesExact(scaling, in, kPiece, out + 4 * first);
    }
  }
  if (vector && scaling.blank) {
    // The null sample's entry, at the word its big-endian bytes make.
    const auto blank = static_cast<uint16_t>(*scaling.blank);
    table[fromBigEndian(blank)] =
        toBigEndian(std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN()));
  }
  return table;
}

// The table's entries are big-endian already, and its index is the sample's
// bytes as this machine reads them: both are copied as they are.
template <typename Word>
void lookUp(const uint32_t* table, const unsigned char* in, size_t count, unsigned char* out) {
  // Unrolled: a look-up is a load and a store, and the loop's own counting
  // would otherwise be half the work.
#pragma GCC unroll 8
  for (size_t i = 0; i < count; ++i) {
    Word stored;
    std::memcpy(&stored, in + sizeof(Word) * i, sizeof stored);
    std::memcpy(out + 4 * i, &table[stored], 4);
  }
}

}  // namespace

void convertSamplesExact(const PixelScaling& scaling, const unsigned char* in, size_t count,
                         unsigned char* out) {
  switch (scaling.type.bitpix) {
    case 8:
      return exactLoop<uint8_t, uint8_t>(scaling, in, count, out);
    case 16:
      return exactLoop<uint16_t, int16_t>(scaling, in, count, out);
    case 32:
      return exactLoop<uint32_t, int32_t>(scaling, in, count, out);
    case 64:
      return exactLoop<uint64_t, int64_t>(scaling, in, count, out);
    case -32:
      return exactLoop<uint32_t, float>(scaling, in, count, out);
    case -64:
      return exactLoop<uint64_t, double>(scaling, in, count, out);
  }
}

SampleConverter::SampleConverter(const PixelScaling& scaling, VectorUnit unit)
    : scaling_(scaling), kernels_(&vectorKernels(unit)), path_(Path::kExact) {
  const int16_t bitpix = scaling.type.bitpix;
  const bool unitScale = scaling.bscale == 1.0f;
  // A BZERO of -0 would keep -0 samples negative: that is not the identity.
  const bool plusZero = std::bit_cast<uint32_t>(scaling.bzero) == 0;
  if (bitpix == 8 && smallIntegerOffset(scaling)) {
    path_ = Path::kInt8Vector;
  } else if (bitpix == 8) {
    path_ = Path::kTable;
    table_ = everySampleConverted<uint8_t>(scaling, *kernels_);
  } else if (bitpix == 16 && smallIntegerOffset(scaling)) {
    path_ = Path::kInt16Vector;
  } else if (bitpix == 16) {
    path_ = Path::kTable;
    table_ = everySampleConverted<uint16_t>(scaling, *kernels_);
  } else if (bitpix == -32 && unitScale && plusZero) {
    path_ = Path::kIdentity;
  } else if (bitpix == -32 && finiteScaling(scaling)) {
    path_ = Path::kScaledVector;
  } else if (bitpix == 32 && unitScale && !scaling.blank &&
             std::rint(scaling.bzero) == scaling.bzero && std::fabs(scaling.bzero) <= 0x1p52f) {
    // The sum of a 32-bit integer and an integer offset of at most 2^52 is
    // an integer below 2^53: exact in double as in the extended format, so
    // rounding it to single is the rule's only rounding. BZERO 0 and the
    // unsigned offset 2^31 are both here.
    path_ = Path::kInt32Vector;
  } else if (bitpix == -64 && unitScale && scaling.bzero == 0.0f) {
    // A double plus a zero of either sign is exact in double as in the
    // extended format (with the same sign of a zero sum and the same quiet
    // NaN), so rounding it to single is the rule's only rounding.
    path_ = Path::kFloat64Vector;
  }
}

void SampleConverter::convert(const unsigned char* in, size_t count, unsigned char* out) const {
  clearUpperRegisterHalves();
  switch (path_) {
    case Path::kTable:
      if (scaling_.type.bitpix == 8) {
        lookUp<uint8_t>(table_.get(), in, count, out);
      } else {
        lookUp<uint16_t>(table_.get(), in, count, out);
      }
      return;
    case Path::kInt8Vector:
      kernels_->int8ToSingle(in, count, out, static_cast<int32_t>(scaling_.bzero),
                             scaling_.blank.has_value(),
                             static_cast<uint8_t>(scaling_.blank.value_or(0)));
      return;
    case Path::kInt16Vector:
      kernels_->int16ToSingle(in, count, out, static_cast<int32_t>(scaling_.bzero),
                              scaling_.blank.has_value(),
                              static_cast<int16_t>(scaling_.blank.value_or(0)));
      return;
    case Path::kIdentity:
      kernels_->float32Identity(in, count, out);
      return;
    case Path::kInt32Vector:
      kernels_->int32ToSingle(in, count, out, scaling_.bzero);
      return;
    case Path::kFloat64Vector:
      kernels_->float64ToSingle(in, count, out, scaling_.bzero);
      return;
    case Path::kScaledVector:
      convertScaled(kernels_->scaledFloat32ToSingle, scaling_, in, count, out);
      return;
    case Path::kExact:
      convertSamplesExact(scaling_, in, count, out);
      return;
  }
}

}  // namespace fitsfloat
