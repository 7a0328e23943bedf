// Fuzzes the header path with the bytes of an input file: the block reader,
// the keyword extraction, the data size, the number parser on every value
// field and DATE-OBS piece, and the log's text of every value parsed.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "header/data_size.h"
#include "header/fits_header.h"
#include "header/header_info.h"
#include "header/number_parser.h"
#include "log/number_text.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

bool sameBits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

// parseNumber on a copy of `text` in a heap block of exactly its size, so that
// AddressSanitizer sees any read past its end; a byte that can continue no
// number, placed after the text, must not change the result either.
long double parseExactly(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size());
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  long double value = parseNumber(std::string_view(copy.get(), text.size()));
  FUZZ_CHECK(sameBits(value, parseNumber(std::string(text) + '\x01')));
  return value;
}

// Every number text: the frame, the characters, the length, no zero after
// the digits of a fraction, and the value it reads back as. Integers read
// back exactly; a single-precision value to within the 7 digits kept, which
// the deciding-digit rule may leave up to 0.6 units of the last digit off.
void checkNumberText(long double value, int digits, bool isInteger) {
  const std::string text = numberText(value, digits);
  FUZZ_CHECK(text.size() >= 3 && text.size() <= 24);
  FUZZ_CHECK(text.front() == ' ' || text.front() == '-');
  FUZZ_CHECK(text.back() == ' ');
  const std::string body = text.substr(1, text.size() - 2);
  FUZZ_CHECK(body.find_first_not_of("+-.E0123456789") == std::string::npos);
  const std::string mantissa = body.substr(0, body.find('E'));
  FUZZ_CHECK(mantissa.find_first_not_of(".0123456789") == std::string::npos);
  FUZZ_CHECK(!mantissa.empty() && mantissa.back() != '.');
  if (mantissa.find('.') != std::string::npos) FUZZ_CHECK(mantissa.back() != '0');
  if (value == 0 || std::isnan(value)) {
    FUZZ_CHECK(text == " 0 ");
    return;
  }
  if (std::isinf(value)) {
    FUZZ_CHECK(body == "9." + std::string(digits - 1, '9') + "E+998");
    FUZZ_CHECK((text.front() == '-') == (value < 0));
    return;
  }
  FUZZ_CHECK((text.front() == '-') == (value < 0));
  long double back = parseExactly(body);
  if (value < 0) back = -back;
  if (isInteger) {
    FUZZ_CHECK(back == value);
  } else {
    FUZZ_CHECK(std::fabs(back - value) <= 6e-7L * std::fabs(value));
  }
}

void checkParsedValue(std::string_view text) {
  long double value = parseExactly(text);
  checkNumberText(toInt16(value), kShortForm, true);
  checkNumberText(toSingle(value), kShortForm, false);
}

// A keyword's card position: 0 when no card begins with the keyword, else the
// start of the first card that does.
void checkCardPosition(const FitsHeader& header, int64_t position, std::string_view keyword) {
  int64_t first = 0;
  for (int64_t card = 1; card <= header.cardCount && first == 0; ++card) {
    if (textAt(header.text, cardStart(card), 8).starts_with(keyword)) first = card;
  }
  FUZZ_CHECK(position == (first == 0 ? 0 : cardStart(first)));
}

}  // namespace
}  // namespace fitsfloat

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fitsfloat;
  const std::string input(reinterpret_cast<const char*>(data), size);
  MemoryFiles files;
  files.put("in.fit", input);
  std::unique_ptr<File> file;
  FUZZ_CHECK(files.open("in.fit", Files::Mode::kReadExisting, &file).ok());
  FitsHeader header;
  Status read = readFitsHeader(*file, 0, &header);

  const size_t length = expectedHeaderLength(input);
  if (length == std::string::npos) {
    FUZZ_CHECK(read.message() == "ends before the END card of its header");
    FUZZ_CHECK(header.text == input);
    return 0;
  }
  FUZZ_CHECK(read.ok());
  FUZZ_CHECK(header.text == input.substr(0, length));
  FUZZ_CHECK(header.cardCount == static_cast<int64_t>((length + 2879) / 2880 * 36));

  HeaderInfo info = extractHeaderInfo(header);
  FUZZ_CHECK(info.dataStart == dataStart(header));
  checkCardPosition(header, info.bitpixCardPos, "BITPIX");
  checkCardPosition(header, info.bscaleCardPos, "BSCALE");
  checkCardPosition(header, info.bzeroCardPos, "BZERO");
  checkCardPosition(header, info.naxis1CardPos, "NAXIS1");
  checkCardPosition(header, info.dateObsCardPos, "DATE-OBS");
  for (int16_t value : {info.bitpix, info.obsYear, info.obsMonth, info.obsDay, info.obsHour,
                        info.obsMinute, info.obsSecond}) {
    checkNumberText(value, kShortForm, true);
  }
  // Axis lengths of more than 7 digits are logged to 7 significant digits.
  for (int32_t value : {info.naxis1, info.naxis2}) {
    checkNumberText(value, kShortForm, value > -10000000 && value < 10000000);
  }
  checkNumberText(info.bscale, kShortForm, false);
  checkNumberText(info.bzero, kShortForm, false);

  // The data size: whole blocks of at most 2^63 - 1 bytes, or a reason.
  DataSize dataSize{-1, -1};
  Status sized = hduDataSize(header, &dataSize);
  if (sized.ok()) {
    FUZZ_CHECK(dataSize.bytes >= 0 && dataSize.padded >= dataSize.bytes);
    FUZZ_CHECK(dataSize.padded % kBlockSize == 0 && dataSize.padded - dataSize.bytes < kBlockSize);
  } else {
    FUZZ_CHECK(!sized.message().empty() && dataSize == DataSize());
  }

  // Every value field, the one past the last card included, and every piece
  // of it where a DATE-OBS part would be.
  for (int64_t card = 1; card <= header.cardCount + 1; ++card) {
    std::string_view field = valueField(header, card);
    FUZZ_CHECK(field.size() <= 20);
    checkParsedValue(field);
    for (auto [position, width] : {std::pair{2, 4}, {7, 2}, {10, 2}, {13, 2}, {16, 2}, {19, 2}}) {
      checkParsedValue(textAt(field, position, width));
    }
    // The card's first bytes as the other values the log formats: a 32-bit
    // count in the long form and a single-precision value of any bit pattern.
    std::string_view bytes = cardText(header, card);
    if (bytes.size() >= 4) {
      int32_t count;
      float single;
      std::memcpy(&count, bytes.data(), 4);
      std::memcpy(&single, bytes.data(), 4);
      checkNumberText(count, kLongForm, true);
      checkNumberText(single, kShortForm, false);
    }
  }
  return 0;
}
