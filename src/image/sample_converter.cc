#include "image/sample_converter.h"

#include <bit>
#include <cstring>
#include <limits>

namespace fitsfloat {
namespace {

uint32_t load32(const unsigned char* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

void store32(uint32_t value, unsigned char* bytes) { std::memcpy(bytes, &value, 4); }

// Memory order to value and back: the file is big-endian, this machine is not.
uint32_t fromBigEndian(uint32_t stored) {
  return std::endian::native == std::endian::big ? stored : __builtin_bswap32(stored);
}
uint32_t toBigEndian(uint32_t bits) { return fromBigEndian(bits); }

int16_t int16At(const unsigned char* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>((bytes[0] << 8) | bytes[1]));
}

// Both products (single x 16-bit integer, single x single) have at most 48
// significant bits, so the extended product is exact and the sum is the one
// rounding to extended precision.
float scaled(long double sample, long double bscale, long double bzero) {
  return static_cast<float>(bscale * sample + bzero);
}

// The bits the rule gives a float sample when BSCALE is 1 and BZERO 0: the
// sample itself, but -0 + 0 is +0 and a signalling NaN comes out quiet.
uint32_t identityBits(uint32_t bits) {
  if (bits == 0x80000000u) return 0;
  if ((bits & 0x7FFFFFFFu) > 0x7F800000u) return bits | 0x00400000u;
  return bits;
}

}  // namespace

int bytesPerSample(int16_t bitpix) {
  switch (bitpix) {
    case 16:
      return 2;
    case -32:
      return 4;
    default:
      return 0;
  }
}

void convertSamplesExact(const PixelScaling& scaling, const unsigned char* in, size_t count,
                         unsigned char* out) {
  // The scaling is read once, outside the loops, to keep them tight.
  const long double bscale = scaling.bscale;
  const long double bzero = scaling.bzero;
  if (scaling.bitpix == 16) {
    const bool hasBlank = scaling.hasBlank;
    const int16_t blank = scaling.blank;
    const uint32_t nan =
        toBigEndian(std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN()));
    for (size_t i = 0; i < count; ++i) {
      const int16_t sample = int16At(in + 2 * i);
      store32(hasBlank && sample == blank
                  ? nan
                  : toBigEndian(std::bit_cast<uint32_t>(scaled(sample, bscale, bzero))),
              out + 4 * i);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const float sample = std::bit_cast<float>(fromBigEndian(load32(in + 4 * i)));
    store32(toBigEndian(std::bit_cast<uint32_t>(scaled(sample, bscale, bzero))), out + 4 * i);
  }
}

SampleConverter::SampleConverter(const PixelScaling& scaling) : scaling_(scaling) {
  if (scaling.bitpix == 16) {
    // Every one of the 65,536 samples converted once by the rule itself: the
    // table is exact by construction, BLANK included.
    path_ = Path::kTable;
    // Entry i belongs to the sample whose two bytes, as they lie in the file,
    // read as i on this machine: the lookup needs no byte swap.
    std::vector<uint16_t> everySample(65536);
    for (uint32_t stored = 0; stored < 65536; ++stored)
      everySample[stored] = static_cast<uint16_t>(stored);
    table_.resize(65536);
    convertSamplesExact(scaling, reinterpret_cast<const unsigned char*>(everySample.data()), 65536,
                        reinterpret_cast<unsigned char*>(table_.data()));

  } else if (scaling.bscale == 1.0f && std::bit_cast<uint32_t>(scaling.bzero) == 0) {
    // A BZERO of -0 would keep -0 samples negative: that is not the identity.

    path_ = Path::kIdentity;
  } else {
    path_ = Path::kExact;
  }
}

void SampleConverter::convert(const unsigned char* in, size_t count, unsigned char* out) const {
  switch (path_) {
    case Path::kTable:
      for (size_t i = 0; i < count; ++i) {
        uint16_t stored;
        std::memcpy(&stored, in + 2 * i, 2);
        store32(table_[stored], out + 4 * i);
      }
      return;
    case Path::kIdentity:
      for (size_t i = 0; i < count; ++i) {
        store32(toBigEndian(identityBits(fromBigEndian(load32(in + 4 * i)))), out + 4 * i);
      }
      return;
    case Path::kExact:
      convertSamplesExact(scaling_, in, count, out);
      return;
  }
}

}  // namespace fitsfloat
