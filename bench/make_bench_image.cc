// Writes a square benchmark image, row by row so that even a 16384 x 16384
// image needs no more memory than one row:
//
//   make_bench_image 16 SIZE OUT    BITPIX 16, BZERO 32768 (unsigned samples):
//                                   a sloping sky plus noise
//   make_bench_image -32 SIZE OUT   BITPIX -32, BSCALE 2.5, BZERO 10: values of
//                                   both signs from 2^-25 to 2^31 in magnitude
//   make_bench_image 8 SIZE OUT     BITPIX 8: the 16-bit sky's high bytes
//   make_bench_image 32 SIZE OUT    BITPIX 32, BSCALE 1, BZERO 0: integers of
//                                   both signs up to 2^31 in magnitude
//   make_bench_image -64 SIZE OUT   BITPIX -64, BSCALE 1, BZERO 0: values of
//                                   both signs from 2^-25 to 2^31 in magnitude
//                                   with 53-bit significands
//   make_bench_image BITPIX SIZE OUT N
//                                   the same image N times, as image extensions
//                                   after a primary header without data
//   make_bench_image BITPIX SIZE OUT N SEED
//                                   with other noise for each SEED (0 is the
//                                   noise above), for a set of files that do
//                                   not hold the same samples; N may be 0
//   make_bench_image BITPIX SIZE OUT table MIB
//                                   the image, then a binary table of MIB MiB
//                                   (rows of 256 single-precision values: noise),
//                                   which a converter copies unchanged
//
// The float magnitudes are chosen so that 2.5 x value + 10 is exact in double
// precision: every correct converter, whatever its intermediate precision,
// then writes the same floats bit for bit, and the benchmark can compare the
// outputs byte for byte.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/fits_builder.h"

namespace {

constexpr size_t kBlock = 2880;

// xorshift32: fast, varied and the same on every run.
class Noise {
 public:
  // Any seed gives a nonzero state, which xorshift needs.
  explicit Noise(uint32_t seed) : state_(seed == 0 ? kFirstState : seed * 2654435761u | 1u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  static constexpr uint32_t kFirstState = 2463534242u;
  uint32_t state_;
};

// The header of the primary image, or with `extension` of an image extension;
// `extended` says that extensions follow the primary.
std::string header(int bitpix, long size, bool extension = false, bool extended = false) {
  using fitsfloat::stringCard;
  using fitsfloat::valueCard;
  const bool is16 = bitpix == 16;
  const bool isScaledFloat = bitpix == -32;
  std::vector<std::string> cards;
  if (extension) {
    cards.push_back(stringCard("XTENSION", "IMAGE   ", "image extension"));
  } else {
    cards.push_back(valueCard("SIMPLE", "T", "file conforms to FITS standard"));
  }
  cards.push_back(
      valueCard("BITPIX", std::to_string(bitpix), "bits per sample; negative: IEEE floats"));
  cards.push_back(valueCard("NAXIS", "2", "two axes"));
  cards.push_back(valueCard("NAXIS1", std::to_string(size), "columns"));
  cards.push_back(valueCard("NAXIS2", std::to_string(size), "rows"));
  if (extended) cards.push_back(valueCard("EXTEND", "T", "extensions follow"));
  if (extension) {
    cards.push_back(valueCard("PCOUNT", "0", "no parameters"));
    cards.push_back(valueCard("GCOUNT", "1", "one group"));
  }
  cards.push_back(
      valueCard("BSCALE", isScaledFloat ? "2.5" : "1.0", "physical = BSCALE * stored + BZERO"));
  cards.push_back(valueCard("BZERO", is16 ? "32768.0" : isScaledFloat ? "10.0" : "0.0", "offset"));
  cards.push_back(stringCard("DATE-OBS", "2015-06-14T21:05:33", "start of the exposure (UTC)"));
  cards.push_back(stringCard("OBJECT", "benchmark field", "made by make_bench_image"));
  return fitsfloat::headerText(cards);
}

// A primary header without data, announcing extensions.
std::string emptyPrimaryHeader() {
  using fitsfloat::valueCard;
  return fitsfloat::headerText({
      valueCard("SIMPLE", "T", "file conforms to FITS standard"),
      valueCard("BITPIX", "8", "no data"),
      valueCard("NAXIS", "0", "no axes"),
      valueCard("EXTEND", "T", "image extensions follow"),
  });
}

// A binary table's header: `rows` rows of one column of kTableRowValues
// single-precision values.
constexpr long kTableRowValues = 256;
std::string tableHeader(long rows) {
  using fitsfloat::stringCard;
  using fitsfloat::valueCard;
  return fitsfloat::headerText({
      stringCard("XTENSION", "BINTABLE", "binary table"),
      valueCard("BITPIX", "8", "bytes"),
      valueCard("NAXIS", "2", "a table"),
      valueCard("NAXIS1", std::to_string(4 * kTableRowValues), "bytes per row"),
      valueCard("NAXIS2", std::to_string(rows), "rows"),
      valueCard("PCOUNT", "0", "no heap"),
      valueCard("GCOUNT", "1", "one group"),
      valueCard("TFIELDS", "1", "one column"),
      stringCard("TTYPE1", "FLUX", "made by make_bench_image"),
      stringCard("TFORM1", std::to_string(kTableRowValues) + "E", "single-precision values"),
  });
}

std::string row16(long size, long row, Noise& noise) {
  std::vector<int16_t> samples(static_cast<size_t>(size));
  for (long column = 0; column < size; ++column) {
    uint32_t sky = static_cast<uint32_t>(1000 + 3 * column + 5 * row);
    uint32_t stored = (sky + (noise.next() & 0x3FFF)) & 0xFFFF;
    samples[static_cast<size_t>(column)] =
        static_cast<int16_t>(static_cast<int32_t>(stored) - 32768);
  }
  return fitsfloat::bigEndian16(samples);
}

std::string row32(long size, Noise& noise) {
  std::vector<float> samples(static_cast<size_t>(size));
  for (float& sample : samples) {
    uint32_t bits = noise.next();
    // A 24-bit significand, an exponent from -25 to 30 and a sign: the
    // product 2.5 x value then has no bit below 2^-49, so adding 10 spans at
    // most 53 bits.
    float significand = 1.0f + static_cast<float>(bits & 0x7FFFFF) / 8388608.0f;
    int exponent = static_cast<int>(((bits >> 23) & 0xFF) % 56) - 25;
    sample = std::ldexp(significand, exponent) * ((bits >> 31) != 0 ? -1.0f : 1.0f);
  }
  return fitsfloat::bigEndian32(samples);
}

std::string row8(long size, long row, Noise& noise) {
  std::string sixteen = row16(size, row, noise);
  std::string samples;
  for (size_t i = 0; i < sixteen.size(); i += 2) samples.push_back(sixteen[i]);
  return samples;
}

std::string rowInt32(long size, Noise& noise) {
  std::vector<int32_t> samples(static_cast<size_t>(size));
  // Magnitudes spread over every bit length, so that most need rounding.
  for (int32_t& sample : samples) {
    uint32_t bits = noise.next();
    sample = static_cast<int32_t>(bits >> (noise.next() % 32));
    if ((noise.next() & 1) != 0) sample = -sample;
  }
  return fitsfloat::bigEndianInt32(samples);
}

std::string rowFloat64(long size, Noise& noise) {
  std::vector<double> samples(static_cast<size_t>(size));
  for (double& sample : samples) {
    uint64_t bits = uint64_t{noise.next()} << 32 | noise.next();
    double significand = 1.0 + static_cast<double>(bits & ((uint64_t{1} << 52) - 1)) * 0x1p-52;
    int exponent = static_cast<int>(((bits >> 52) & 0x7FF) % 56) - 25;
    sample = std::ldexp(significand, exponent) * ((bits >> 63) != 0 ? -1.0 : 1.0);
  }
  return fitsfloat::bigEndian64(samples);
}

std::string imageRow(int bitpix, long size, long row, Noise& noise) {
  switch (bitpix) {
    case 8:
      return row8(size, row, noise);
    case 16:
      return row16(size, row, noise);
    case 32:
      return rowInt32(size, noise);
    case -64:
      return rowFloat64(size, noise);
    default:
      return row32(size, noise);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool table = argc == 6 && std::string(argv[4]) == "table";
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: make_bench_image 8|16|32|-32|-64 SIZE OUTPUT.fit "
                 "[EXTENSIONS [SEED] | table MIB]\n");
    return 2;
  }
  const int bitpix = std::atoi(argv[1]);
  const long size = std::atol(argv[2]);
  const long extensions = argc >= 5 && !table ? std::atol(argv[4]) : 0;
  const long tableMib = table ? std::atol(argv[5]) : 0;
  const auto seed =
      static_cast<uint32_t>(argc == 6 && !table ? std::strtoul(argv[5], nullptr, 10) : 0);
  const bool known = bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == -32 || bitpix == -64;
  if (!known || size <= 0 || size > 32767 || extensions < 0 || extensions > 100 ||
      (table && (tableMib <= 0 || tableMib > 4096))) {
    std::fprintf(stderr,
                 "make_bench_image: BITPIX must be 8, 16, 32, -32 or -64, SIZE 1 .. 32767, "
                 "EXTENSIONS 0 .. 100 and MIB 1 .. 4096\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  bool written = true;
  auto put = [&](const std::string& bytes) {
    written = written && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  };
  const size_t dataBytes = static_cast<size_t>(size) * static_cast<size_t>(size) *
                           static_cast<size_t>(std::abs(bitpix) / 8);
  auto padding = [](size_t bytes) { return std::string((kBlock - bytes % kBlock) % kBlock, '\0'); };
  auto putImage = [&](bool extension) {
    put(header(bitpix, size, extension, table));
    Noise noise(seed);
    for (long row = 0; row < size && written; ++row) put(imageRow(bitpix, size, row, noise));
    put(padding(dataBytes));
  };
  if (table) {
    putImage(false);
    const long rows = tableMib * (1024 * 1024 / (4 * kTableRowValues));
    put(tableHeader(rows));
    Noise noise(seed);
    for (long row = 0; row < rows && written; ++row) put(row32(kTableRowValues, noise));
    put(padding(static_cast<size_t>(rows) * 4 * kTableRowValues));
  } else if (extensions == 0) {
    putImage(false);
  } else {
    put(emptyPrimaryHeader());
    for (long i = 0; i < extensions; ++i) putImage(true);
  }
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
