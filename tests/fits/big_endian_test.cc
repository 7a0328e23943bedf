#include "fits/big_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace fitsfloat {
namespace {

// The words at the start of `kBytes`, the most significant byte first, and
// one byte further on (loads need no alignment).
constexpr std::array<unsigned char, 9> kBytes = {0x01, 0x23, 0x45, 0x67, 0x89,
                                                 0xAB, 0xCD, 0xEF, 0xF0};

TEST(BigEndian, LoadsTakeTheFirstByteAsTheMostSignificant) {
  EXPECT_EQ(loadBigEndian16(kBytes.data()), 0x0123u);
  EXPECT_EQ(loadBigEndian32(kBytes.data()), 0x01234567u);
  EXPECT_EQ(loadBigEndian64(kBytes.data()), 0x0123456789ABCDEFu);
  EXPECT_EQ(loadBigEndian16(kBytes.data() + 1), 0x2345u);
  EXPECT_EQ(loadBigEndian32(kBytes.data() + 1), 0x23456789u);
  EXPECT_EQ(loadBigEndian64(kBytes.data() + 1), 0x23456789ABCDEFF0u);
  EXPECT_EQ(loadBigEndian<uint8_t>(kBytes.data() + 8), 0xF0u);
}

TEST(BigEndian, StoresPutTheMostSignificantByteFirst) {
  std::array<unsigned char, 9> bytes{};
  storeBigEndian32(0x01234567u, bytes.data() + 1);
  EXPECT_EQ(bytes, (std::array<unsigned char, 9>{0, 0x01, 0x23, 0x45, 0x67, 0, 0, 0, 0}));
  storeBigEndian<uint64_t>(0x0123456789ABCDEFu, bytes.data());
  storeBigEndian<uint16_t>(0xF0E1u, bytes.data() + 7);
  EXPECT_EQ(bytes,
            (std::array<unsigned char, 9>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xF0, 0xE1}));
}

TEST(BigEndian, AWordReadAsStoredHoldsTheBigEndianValue) {
  // What a native load of the bytes gives, turned into the value and back.
  uint32_t stored;
  std::memcpy(&stored, kBytes.data(), 4);
  EXPECT_EQ(fromBigEndian(stored), 0x01234567u);
  EXPECT_EQ(toBigEndian(uint32_t{0x01234567u}), stored);
  uint16_t stored16;
  std::memcpy(&stored16, kBytes.data(), 2);
  EXPECT_EQ(fromBigEndian(stored16), 0x0123u);
}

}  // namespace
}  // namespace fitsfloat
