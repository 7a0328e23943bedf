/*
 * Assembles FITS headers and sample data as byte strings. The card builders pass their text
 * through rawCard, which makes it exactly 80 characters, so headerText can join cards without
 * separators. Header and data are each padded to a multiple of 2880 bytes, the header with blanks
 * and the data with zero bytes, so a file is simply one followed by the other. Samples are split
 * into bytes by shifting, which makes the result independent of the host's byte order.
 */
#include "testing/fits_builder.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace fitsfloat {
namespace {

constexpr size_t kCard = 80;
constexpr size_t kBlock = 2880;

// A text whose size is already a multiple, the empty one included, gains nothing; 2881 bytes with
// a multiple of 2880 gain 2879.
std::string padded(std::string text, size_t multiple, char fill) {
  size_t rest = text.size() % multiple;
  if (rest != 0) text.append(multiple - rest, fill);
  return text;
}

std::string withComment(std::string card, std::string_view comment) {
  if (!comment.empty()) {
    card.append(" / ");
    card.append(comment);
  }
  return rawCard(card);
}

}  // namespace

std::string rawCard(std::string_view text) {
  std::string card(text.substr(0, kCard));
  card.resize(kCard, ' ');
  return card;
}

std::string valueCard(std::string_view keyword, std::string_view value, std::string_view comment) {
  std::string card = rawCard(keyword).substr(0, 8) + "= ";
  // The card holds 10 characters here, so a 20-character field ends in column 30: "16" gets 18
  // blanks before it. A longer value is not cut but runs on past column 30.
  if (value.size() < 20) card.append(20 - value.size(), ' ');
  card.append(value);
  return withComment(card, comment);
}

std::string stringCard(std::string_view keyword, std::string_view text, std::string_view comment) {
  std::string card = rawCard(keyword).substr(0, 8) + "= '" + std::string(text) + "'";
  // Fills up to column 30, so that after a short text the comment starts in the same column as on
  // a value card.
  if (card.size() < 30) card.resize(30, ' ');
  return withComment(card, comment);
}

std::string headerText(const std::vector<std::string>& cards) {
  std::string text;
  // Cards are joined as they are: one that is not 80 characters long would shift every card after
  // it, END included.
  for (const std::string& card : cards) text += card;
  text += rawCard("END");
  return padded(text, kBlock, ' ');
}

std::string bigEndian16(const std::vector<int16_t>& samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (int16_t sample : samples) {
    // The unsigned copy keeps the two's complement bits: -2 becomes 0xFFFE and gives the bytes FF
    // FE.
    auto bits = static_cast<uint16_t>(sample);
    bytes.push_back(static_cast<char>(bits >> 8));
    bytes.push_back(static_cast<char>(bits & 0xFF));
  }
  return bytes;
}

namespace {

template <typename Word>
void appendBigEndian(Word bits, std::string& bytes) {
  // Starts with the top byte, at shift 24 for a 4-byte word and 56 for an 8-byte one; the cast to
  // char keeps the low 8 bits.
  for (int shift = 8 * (sizeof(Word) - 1); shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>(bits >> shift));
}

}  // namespace

std::string bigEndianInt32(const std::vector<int32_t>& samples) {
  std::string bytes;
  for (int32_t sample : samples) appendBigEndian(static_cast<uint32_t>(sample), bytes);
  return bytes;
}

std::string bigEndianInt64(const std::vector<int64_t>& samples) {
  std::string bytes;
  for (int64_t sample : samples) appendBigEndian(static_cast<uint64_t>(sample), bytes);
  return bytes;
}

std::string bigEndian64(const std::vector<double>& samples) {
  std::string bytes;
  for (double sample : samples) appendBigEndian(std::bit_cast<uint64_t>(sample), bytes);
  return bytes;
}

std::string bigEndian32(const std::vector<float>& samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 4);
  for (float sample : samples) {
    auto bits = std::bit_cast<uint32_t>(sample);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(bits >> shift));
  }
  return bytes;
}

std::string paddedToBlock(std::string data) { return padded(std::move(data), kBlock, '\0'); }

std::string sampleImage() {
  constexpr int kColumns = 48;
  constexpr int kRows = 32;
  std::string header = headerText({
      valueCard("SIMPLE", "T", "file conforms to FITS standard"),
      valueCard("BITPIX", "16", "16-bit signed integers"),
      valueCard("NAXIS", "2", "two axes"),
      valueCard("NAXIS1", std::to_string(kColumns), "columns"),
      valueCard("NAXIS2", std::to_string(kRows), "rows"),
      valueCard("BSCALE", "1.0", "physical = BSCALE * stored + BZERO"),
      valueCard("BZERO", "32768.0", "stored values are unsigned"),
      stringCard("DATE-OBS", "2015-06-14T21:05:33", "start of the exposure (UTC)"),
      stringCard("OBJECT", "sample field", "made by fitsgen"),
  });
  std::vector<int16_t> samples;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      double sky = 1000 + 10 * column + 5 * row;
      double star1 =
          40000 * std::exp(-((column - 14) * (column - 14) + (row - 10) * (row - 10)) / 6.0);
      double star2 =
          12000 * std::exp(-((column - 35) * (column - 35) + (row - 22) * (row - 22)) / 3.0);
      double value = std::min(65535.0, std::round(sky + star1 + star2));
      // Takes off BZERO, so that 0 to 65535 maps onto the range of int16_t: 1000 is stored as
      // -31768, and the cap of 65535 as 32767.
      samples.push_back(static_cast<int16_t>(static_cast<int32_t>(value) - 32768));
    }
  }
  // The samples take 48 * 32 * 2 = 3072 bytes, which padding brings to two blocks, 5760 bytes.
  return header + paddedToBlock(bigEndian16(samples));
}

}  // namespace fitsfloat
