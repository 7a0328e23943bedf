// Builds FITS files in memory for tests, benchmarks and the shipped sample.
#ifndef FITSFLOAT_TESTING_FITS_BUILDER_H_
#define FITSFLOAT_TESTING_FITS_BUILDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fitsfloat {

// An 80-character card in the fixed format: the keyword in columns 1-8, "= "
// in 9-10, `value` right-justified to end in column 30, then " / comment".
std::string valueCard(std::string_view keyword, std::string_view value,
                      std::string_view comment = "");
// A card whose value is a quoted string starting in column 11.
std::string stringCard(std::string_view keyword, std::string_view text,
                       std::string_view comment = "");
// Any text, cut or padded with blanks to 80 characters.
std::string rawCard(std::string_view text);

// The cards, then an END card, padded with blanks to whole 2880-byte blocks.
std::string headerText(const std::vector<std::string>& cards);

// Samples as big-endian bytes.
std::string bigEndian16(const std::vector<int16_t>& samples);
std::string bigEndian32(const std::vector<float>& samples);
std::string bigEndian64(const std::vector<double>& samples);
std::string bigEndianInt32(const std::vector<int32_t>& samples);
std::string bigEndianInt64(const std::vector<int64_t>& samples);

// `data` followed by zero bytes up to a whole number of 2880-byte blocks.
std::string paddedToBlock(std::string data);

// The sample image shipped in examples/: a 48 x 32 image of 16-bit samples
// (BZERO 32768) with a DATE-OBS card: two stars on a sloping sky.
std::string sampleImage();

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_FITS_BUILDER_H_
