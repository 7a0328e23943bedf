// Loads and stores of the big-endian words FITS data are made of: the one
// place that knows the file's byte order and this machine's. Each is a copy
// of the bytes and at most one byte swap, which the compiler makes a single
// load or store and a single instruction; the bytes need not be aligned.
#ifndef FITSFLOAT_FITS_BIG_ENDIAN_H_
#define FITSFLOAT_FITS_BIG_ENDIAN_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace fitsfloat {

// The value of `stored`, an unsigned word as this machine reads it from
// memory that holds the word big-endian.
template <typename Word>
constexpr Word fromBigEndian(Word stored) {
  static_assert(std::is_unsigned_v<Word> && sizeof(Word) <= 8);
  if constexpr (std::endian::native == std::endian::big || sizeof(Word) == 1) {
    return stored;
  } else if constexpr (sizeof(Word) == 2) {
    return __builtin_bswap16(stored);
  } else if constexpr (sizeof(Word) == 4) {
    return __builtin_bswap32(stored);
  } else {
    return __builtin_bswap64(stored);
  }
}

// The word that, written as this machine writes it, puts `value` in memory
// big-endian.
template <typename Word>
constexpr Word toBigEndian(Word value) {
  return fromBigEndian(value);
}

// The unsigned word of sizeof(Word) bytes stored big-endian at `bytes`.
template <typename Word>
Word loadBigEndian(const unsigned char* bytes) {
  Word stored;
  std::memcpy(&stored, bytes, sizeof stored);
  return fromBigEndian(stored);
}

// Stores `value` big-endian in the sizeof(Word) bytes at `bytes`.
template <typename Word>
void storeBigEndian(Word value, unsigned char* bytes) {
  const Word stored = toBigEndian(value);
  std::memcpy(bytes, &stored, sizeof stored);
}

inline uint16_t loadBigEndian16(const unsigned char* bytes) {
  return loadBigEndian<uint16_t>(bytes);
}
inline uint32_t loadBigEndian32(const unsigned char* bytes) {
  return loadBigEndian<uint32_t>(bytes);
}
inline uint64_t loadBigEndian64(const unsigned char* bytes) {
  return loadBigEndian<uint64_t>(bytes);
}
inline void storeBigEndian32(uint32_t value, unsigned char* bytes) { storeBigEndian(value, bytes); }

}  // namespace fitsfloat

#endif  // FITSFLOAT_FITS_BIG_ENDIAN_H_
