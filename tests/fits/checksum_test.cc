/*
 * Checks 32-bit ones' complement sums and the texts made from them. Hand-worked words fix the
 * carry rule and the two zeros, 0 and 0xFFFFFFFF (-0). Random bytes, cut up in different ways,
 * must then sum as they do whole. Last, a header and its data are summed, the checksum text is put
 * into the header, and the sum over both must come out as -0.
 */
#include "fits/checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testing/fits_builder.h"

namespace fitsfloat {
namespace {

uint32_t sumOf(std::string_view bytes) {
  OnesComplementSum sum;
  sum.add(bytes);
  return sum.value();
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(Checksum, CarriesComeBackInAtTheBottom) {
  const struct {
    const char* what;
    std::string bytes;
    uint32_t sum;
  } kCases[] = {
      {"nothing", "", 0},
      {"zeros", std::string(8, '\0'), 0},
      {"many -0 words and 2 give 2", std::string(4000, '\xFF') + std::string("\x00\x00\x00\x02", 4),
       2},
      {"one word", "\x01\x02\x03\x04", 0x01020304},
      {"an unfinished word is completed by zeros", "\x01\x02", 0x01020000},
      {"-0 and 1 give 1", std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x01", 8), 1},
      {"-0 alone stays -0", "\xFF\xFF\xFF\xFF", 0xFFFFFFFF},
      {"a carry out of the top", std::string("\x80\x00\x00\x00\x80\x00\x00\x01", 8), 2},
      {"a sum of 2^32 - 1 is -0, not 0", std::string("\xFF\xFF\xFF\xFE\x00\x00\x00\x01", 8),
       0xFFFFFFFF},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sumOf(c.bytes), c.sum);
  }
  // 0xFFFFFFFF + 1 is 2^32: the low 32 bits are 0 and the carry adds 1 back.
  EXPECT_EQ(addSums(0xFFFFFFFF, 1), 1u);
  EXPECT_EQ(addSums(0x80000000, 0x80000000), 1u);
}

TEST(Checksum, PiecesAndPartSumsGiveTheSumOfTheWhole) {
  // 100003 is 4 * 25000 + 3, so the last word is unfinished.
  const std::string bytes = randomBytes(100003, 1);
  const uint32_t whole = sumOf(bytes);
  std::mt19937 random(2);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    OnesComplementSum pieces;
    for (size_t at = 0; at < bytes.size();) {
      // Lengths run from 0 to 12: pieces may be empty or end inside a word, and the sum must carry
      // that position over to the next piece.
      const size_t length = std::min<size_t>(random() % 13, bytes.size() - at);
      pieces.add(std::string_view(bytes).substr(at, length));
      at += length;
    }
    EXPECT_EQ(pieces.value(), whole);

    // Parts that begin on word boundaries, summed apart and then added.
    const size_t split = 4 * (random() % (bytes.size() / 4));
    OnesComplementSum parts;
    parts.add(std::string_view(bytes).substr(0, split));
    parts.addSum(sumOf(std::string_view(bytes).substr(split)));
    EXPECT_EQ(parts.value(), whole);
    EXPECT_EQ(addSums(sumOf(bytes.substr(0, split)), sumOf(bytes.substr(split))), whole);
  }
}

TEST(Checksum, TheChecksumCardMakesTheHduSumToMinusZero) {
  const std::string data = paddedToBlock(randomBytes(5000, 3));
  const std::string datasum = datasumText(sumOf(data));
  std::string header =
      headerText({valueCard("BITPIX", "8"), valueCard("NAXIS", "1"), valueCard("NAXIS1", "5000"),
                  stringCard("CHECKSUM", "0000000000000000"), stringCard("DATASUM", datasum)});
  // The sum is taken with sixteen '0' characters in place, the text that stands for 0; any other
  // filler would throw off the final sum.
  const size_t value = header.find("0000000000000000");
  ASSERT_EQ(value, 3 * 80 + 11u);  // column 12 of the fourth card

  OnesComplementSum hdu;
  hdu.add(header);
  hdu.addSum(sumOf(data));
  const std::string checksum = checksumText(hdu.value());
  ASSERT_EQ(checksum.size(), 16u);
  EXPECT_EQ(
      checksum.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
      std::string::npos)
      << checksum;
  // The value starts at offset 251, the last byte of a word (251 = 4 * 62 + 3), which is why the
  // text is rotated one place. The length stays 16, so nothing after it moves.
  header.replace(value, 16, checksum);
  EXPECT_EQ(sumOf(header + data), 0xFFFFFFFF);
}

TEST(Checksum, TheTextsOfBoundarySums) {
  EXPECT_EQ(datasumText(0), "0");
  EXPECT_EQ(datasumText(0xFFFFFFFF), "4294967295");
  // A sum of -0 encodes 0: sixteen '0's, nothing to shift.
  EXPECT_EQ(checksumText(0xFFFFFFFF), "0000000000000000");
  // A sum of 0 encodes all bits set: each byte 255 is four times 63 + '0',
  // 'o', with the remainder 3 on the first word, 'r'; rotated one place.
  EXPECT_EQ(checksumText(0), "orrrrooooooooooo");
}

}  // namespace
}  // namespace fitsfloat
