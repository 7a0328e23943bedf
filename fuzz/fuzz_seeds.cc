// Writes the seed corpus of the fuzz targets into the directory named on the
// command line: DIR/header and DIR/conversion get input files (the shipped
// sample image and the edge cases of the header and conversion tests;
// DIR/conversion also files of several HDUs, plain, gzip-compressed and with
// a tile-compressed image), DIR/compressed tile-compressed images of every
// algorithm, and DIR/dialogue typing (names, quotes, commas, Backspace,
// arrows, Alt and function keys, UTF-8).
#include <fitsio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fits_builder.h"
#include "testing/gzip_data.h"

namespace fitsfloat {
namespace {

std::string cube() {
  return headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "3"),
                     valueCard("NAXIS1", "3"), valueCard("NAXIS2", "2"), valueCard("NAXIS3", "2"),
                     valueCard("BLANK", "-32768")}) +
         paddedToBlock(bigEndian16({1, 2, 3, 4, 5, 6, -32768, 8, 9, 10, 11, 12}));
}

std::string floats() {
  return headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "-32"), valueCard("NAXIS", "2"),
                     valueCard("NAXIS1", "3"), valueCard("NAXIS2", "2"),
                     valueCard("BSCALE", "2.5D0"), valueCard("BZERO", "-1.5E-3"),
                     stringCard("DATE-OBS", "2015-06-01T12:34:56.789")}) +
         paddedToBlock(bigEndian32({1.0f, -2.5f, 0.0f, -0.0f, 1e38f, 3.4e38f}));
}

// Every other sample type, with the scalings that pick each conversion path
// and null pixels.
std::vector<std::string> otherTypes() {
  auto image = [](const char* bitpix, std::vector<std::string> scaling, const std::string& data) {
    std::vector<std::string> cards{valueCard("SIMPLE", "T"), valueCard("BITPIX", bitpix),
                                   valueCard("NAXIS", "2"), valueCard("NAXIS1", "3"),
                                   valueCard("NAXIS2", "3")};
    cards.insert(cards.end(), scaling.begin(), scaling.end());
    return headerText(cards) + paddedToBlock(data);
  };
  return {
      image("8", {valueCard("BZERO", "-128"), valueCard("BLANK", "255")},
            std::string("\x00\x01\x7F\x80\xFF\x10\x20\x30\x40", 9)),
      image("32", {valueCard("BZERO", "2147483648")},
            bigEndianInt32({INT32_MIN, -1, 0, 1, INT32_MAX, 16777217, 5, 6, 7})),
      image("32", {valueCard("BSCALE", "2.5"), valueCard("BLANK", "-1")},
            bigEndianInt32({-1, 2, 3, 4, 5, 6, 7, 8, 9})),
      image("64",
            {valueCard("BSCALE", "1.000000119"), valueCard("BZERO", "-1E18"),
             valueCard("BLANK", "9")},
            bigEndianInt64({INT64_MIN, -1, 0, 9, INT64_MAX, 1LL << 62, 5, 6, 7})),
      image("-64", {}, bigEndian64({-2.5, -0.0, 1e300, 1e-310, 1.0000000596046448, 0.1, 5, 6, 7})),
      image("-64", {valueCard("BSCALE", "3"), valueCard("BZERO", "-1")},
            bigEndian64({-2.5, -0.0, 1e300, 1e-310, 1.0000000596046448, 0.1, 5, 6, 7})),
      headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "3"),
                  valueCard("NAXIS1", "0"), valueCard("NAXIS2", "2"), valueCard("NAXIS3", "1"),
                  valueCard("GROUPS", "T"), valueCard("PCOUNT", "1"), valueCard("GCOUNT", "2")}) +
          paddedToBlock(bigEndian16({1, 2, 3, 4, 5, 6})),
  };
}

// The odd values and layouts the header tests use, in one header.
std::string oddHeader() {
  std::vector<std::string> cards{
      valueCard("SIMPLE", "T"),
      rawCard("BITPIX  = 16 / free format"),
      valueCard("BZERO2", "7"),
      valueCard("NAXIS", "2"),
      valueCard("NAXIS1", "&H1F"),
      valueCard("EXTEND", "T"),
      valueCard("BSCALE", "1E4932"),
      valueCard("BZERO", "-.5"),
      valueCard("BZERO", "32768"),
      stringCard("DATE-OBS", "01/06/15"),
      rawCard("end"),
      rawCard(" END"),
      rawCard("COMMENT   END"),
  };
  for (int i = 0; i < 30; ++i) cards.push_back(rawCard("HISTORY filler"));
  return headerText(cards) + bigEndian16({1, 2, 3});
}

// A last header block cut short after its END card, and the data missing.
std::string shortBlock() {
  std::string text;
  for (int i = 0; i < 36; ++i) text += rawCard("COMMENT filler");
  return text + valueCard("BITPIX", "16") + valueCard("NAXIS1", "1") + valueCard("NAXIS2", "1") +
         rawCard("ENDX") + std::string(20, ' ');
}

std::string noise() {
  std::string bytes;
  for (int i = 0; i < 2880; ++i) bytes.push_back(static_cast<char>(i % 2 == 0 ? 0 : 0xFF));
  return bytes + rawCard("END") + valueCard("BITPIX", std::string("\0\0\0", 3) + "16");
}

// An empty primary, an image extension with sums to make again, a table,
// and bytes after them that start no extension.
std::string withExtensions() {
  return headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "8"), valueCard("NAXIS", "0"),
                     stringCard("CHECKSUM", "0000000000000000"), stringCard("DATASUM", "0")}) +
         headerText({stringCard("XTENSION", "IMAGE   "), valueCard("BITPIX", "16"),
                     valueCard("NAXIS", "1"), valueCard("NAXIS1", "3"), valueCard("PCOUNT", "0"),
                     valueCard("GCOUNT", "1"), stringCard("CHECKSUM", "0000000000000000"),
                     stringCard("DATASUM", "0")}) +
         paddedToBlock(bigEndian16({1, -2, 3})) +
         headerText({stringCard("XTENSION", "BINTABLE"), valueCard("BITPIX", "8"),
                     valueCard("NAXIS", "2"), valueCard("NAXIS1", "2"), valueCard("NAXIS2", "2"),
                     valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1")}) +
         paddedToBlock("abcd") + "left";
}

// A primary image of `bitpix` samples, `columns` x `rows`, followed by an
// IMAGE extension, a binary table and an extension of a kind the program does
// not know: the conversion must find each one where the input's primary ends,
// however many blocks the converted primary fills. Bytes, 16-bit integers and
// 64-bit samples change the primary's block count (by 4, 2 and 1/2 times the
// data); 32-bit samples keep their length, and their blocks. `primaryCards`
// go into the primary's header, `imageCards` into the image extension's.
std::string multiHdu(int bitpix, int columns, int rows, std::vector<std::string> primaryCards = {},
                     std::vector<std::string> imageCards = {}) {
  const int samples = columns * rows;
  std::string data;
  for (int i = 0; i < samples; ++i) {
    // A ramp that wraps, with every byte value and both signs.
    const int64_t value = static_cast<int64_t>(i) * 2654435761LL % 1000003 - 500001;
    switch (bitpix) {
      case 8:
        data.push_back(static_cast<char>(value));
        break;
      case 16:
        data += bigEndian16({static_cast<int16_t>(value)});
        break;
      case 32:
        data += bigEndianInt32({static_cast<int32_t>(value * 4099)});
        break;
      case 64:
        data += bigEndianInt64({value * 1000000007LL});
        break;
      case -32:
        data += bigEndian32({static_cast<float>(value) / 7.0f});
        break;
      case -64:
        data += bigEndian64({static_cast<double>(value) / 3.0});
        break;
    }
  }
  std::vector<std::string> cards{valueCard("SIMPLE", "T"),
                                 valueCard("BITPIX", std::to_string(bitpix)),
                                 valueCard("NAXIS", "2"),
                                 valueCard("NAXIS1", std::to_string(columns)),
                                 valueCard("NAXIS2", std::to_string(rows)),
                                 valueCard("EXTEND", "T")};
  cards.insert(cards.end(), primaryCards.begin(), primaryCards.end());
  std::vector<std::string> image{stringCard("XTENSION", "IMAGE   "),
                                 valueCard("BITPIX", "16"),
                                 valueCard("NAXIS", "2"),
                                 valueCard("NAXIS1", "3"),
                                 valueCard("NAXIS2", "2"),
                                 valueCard("PCOUNT", "0"),
                                 valueCard("GCOUNT", "1"),
                                 valueCard("BZERO", "32768"),
                                 valueCard("BLANK", "-32768")};
  image.insert(image.end(), imageCards.begin(), imageCards.end());
  return headerText(cards) + paddedToBlock(data) + headerText(image) +
         paddedToBlock(bigEndian16({-32768, -1, 0, 1, 2, 32767})) +
         headerText({stringCard("XTENSION", "BINTABLE"), valueCard("BITPIX", "8"),
                     valueCard("NAXIS", "2"), valueCard("NAXIS1", "4"), valueCard("NAXIS2", "2"),
                     valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1"), valueCard("TFIELDS", "1"),
                     stringCard("TFORM1", "1J")}) +
         paddedToBlock(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)) +
         headerText({stringCard("XTENSION", "FOREIGN "), valueCard("BITPIX", "16"),
                     valueCard("NAXIS", "1"), valueCard("NAXIS1", "5"), valueCard("PCOUNT", "3"),
                     valueCard("GCOUNT", "2")}) +
         paddedToBlock(std::string(32, 'f'));
}

// The files of several HDUs: every sample type in the primary, block counts
// that change, sums to make again, bytes after the last extension.
std::vector<std::string> multiHduFiles() {
  const std::vector<std::string> sums{stringCard("CHECKSUM", "0000000000000000"),
                                      stringCard("DATASUM", "0")};
  return {
      multiHdu(8, 60, 50, {valueCard("BZERO", "-128"), valueCard("BSCALE", "0.5")}),
      multiHdu(16, 50, 30, {valueCard("BZERO", "32768"), valueCard("BLANK", "7")}),
      multiHdu(32, 40, 20, {valueCard("BSCALE", "2.5"), valueCard("BZERO", "10")}),
      multiHdu(64, 30, 13),
      multiHdu(-32, 40, 20) + "left out",
      multiHdu(-64, 30, 13, {valueCard("BSCALE", "3")}),
      multiHdu(16, 50, 30, sums, sums),
  };
}

// `plain` with its HDU `hdu` (2 or more, an image) tile-compressed by cfitsio,
// RICE_1, as fpack makes it; the other HDUs as they are.
// How cfitsio is to compress an image: the algorithm, the tiles (0 for its
// default of rows), and for floats the quantization level (0: lossless).
struct Compression {
  int algorithm = RICE_1;
  long tileColumns = 0;
  long tileRows = 0;
  float quantizeLevel = 4;
};

std::string withCompressedImage(const std::string& plain, int hdu,
                                const Compression& compression = {}) {
  int status = 0;
  std::string in = plain;
  void* inBuffer = in.data();
  size_t inSize = in.size();
  fitsfile* source = nullptr;
  fits_open_memfile(&source, "plain.fits", READONLY, &inBuffer, &inSize, 0, nullptr, &status);
  size_t outSize = 2880;
  void* outBuffer = std::malloc(outSize);
  fitsfile* target = nullptr;
  fits_create_memfile(&target, &outBuffer, &outSize, 2880, std::realloc, &status);
  int hdus = 0;
  fits_get_num_hdus(source, &hdus, &status);
  for (int i = 1; i <= hdus; ++i) {
    fits_movabs_hdu(source, i, nullptr, &status);
    if (i == hdu) {
      fits_set_compression_type(target, compression.algorithm, &status);
      if (compression.tileColumns != 0) {
        long tile[] = {compression.tileColumns, compression.tileRows};
        fits_set_tile_dim(target, 2, tile, &status);
      }
      fits_set_quantize_level(target, compression.quantizeLevel, &status);
      fits_img_compress(source, target, &status);
    } else {
      fits_copy_hdu(source, target, 0, &status);
    }
  }
  // The file ends where its last HDU does.
  LONGLONG headerStart = 0, dataStart = 0, end = 0;
  fits_get_hduaddrll(target, &headerStart, &dataStart, &end, &status);
  fits_close_file(target, &status);
  fits_close_file(source, &status);
  if (status != 0) {
    char text[FLEN_STATUS];
    fits_get_errstatus(status, text);
    std::fprintf(stderr, "fuzz_seeds: cfitsio failed: %s\n", text);
    std::exit(1);
  }
  std::string compressed(static_cast<const char*>(outBuffer), static_cast<size_t>(end));
  std::free(outBuffer);
  return compressed;
}

// An empty primary and an image extension of `bitpix` 16 or -32, 100 x 60
// samples of a smooth pattern with some noise, as real images have.
std::string imageToCompress(int bitpix) {
  std::vector<int16_t> shorts;
  std::vector<float> floats;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) {
      const int value = 500 + 3 * x + 5 * y + (x * 7919 + y * 104729) % 17;
      shorts.push_back(static_cast<int16_t>(value));
      floats.push_back(static_cast<float>(value) * 0.37f);
    }
  }
  return headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "0"),
                     valueCard("EXTEND", "T")}) +
         headerText({stringCard("XTENSION", "IMAGE"), valueCard("BITPIX", std::to_string(bitpix)),
                     valueCard("NAXIS", "2"), valueCard("NAXIS1", "100"), valueCard("NAXIS2", "60"),
                     valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1")}) +
         paddedToBlock(bitpix == 16 ? bigEndian16(shorts) : bigEndian32(floats));
}

// Compressed images of every algorithm, for the fuzzer of compressed HDUs.
std::vector<std::string> compressedImages() {
  const struct {
    int bitpix;
    Compression compression;
  } kImages[] = {
      {16, {RICE_1}},                // row tiles
      {16, {RICE_1, 32, 32}},        // 2-D tiles
      {16, {GZIP_1}},                //
      {16, {GZIP_2}},                //
      {16, {PLIO_1}},                //
      {16, {HCOMPRESS_1, 100, 20}},  //
      {-32, {RICE_1}},               // quantized floats
      {-32, {GZIP_1, 0, 0, 0}},      // lossless floats
  };
  std::vector<std::string> files;
  for (const auto& image : kImages) {
    files.push_back(withCompressedImage(imageToCompress(image.bitpix), 2, image.compression));
  }
  return files;
}

void writeSeeds(const std::filesystem::path& dir, const std::vector<std::string>& seeds) {
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary);
    out << seeds[i];
  }
}

}  // namespace
}  // namespace fitsfloat

int main(int argc, char** argv) {
  using namespace fitsfloat;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::vector<std::string> files{
      sampleImage(),
      cube(),
      floats(),
      oddHeader(),
      shortBlock(),
      noise(),
      withExtensions(),
      headerText({valueCard("BITPIX", "8"), valueCard("NAXIS1", "2"), valueCard("NAXIS2", "-3")}),
      "",
  };
  for (const std::string& file : otherTypes()) files.push_back(file);
  writeSeeds(dir / "header", files);
  // Compressed inputs: one member, and two.
  files.push_back(gzipped(sampleImage()));
  files.push_back(gzipped(withExtensions().substr(0, 3000), 1) +
                  gzipped(withExtensions().substr(3000)));
  for (const std::string& file : multiHduFiles()) files.push_back(file);
  files.push_back(gzipped(multiHduFiles()[0]));
  // A tile-compressed image extension, which the run decompresses and converts.
  files.push_back(withCompressedImage(multiHduFiles()[0], 2));
  writeSeeds(dir / "conversion", files);
  std::vector<std::string> compressed = compressedImages();
  compressed.push_back(gzipped(compressed.front()));
  writeSeeds(dir / "compressed", compressed);
  writeSeeds(dir / "dialogue", {
                                   "m31.fit\rm31f.fit\r",
                                   "  \"my image.fit\", ignored \r out.fit , x\r",
                                   "abc\b\x7f\x08d\r",
                                   "\x1b[A\x1b[1;5C\x1bOP\x1b[[A\x1bx\x1b\xc3\xa9\x1b\r",
                                   "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3\r\xff\r",
                                   std::string(300, 'a') + "\r",
                               });
  // The batch plan's fuzzer builds its names from the bytes as they come:
  // any bytes will do, a few lengths of them.
  writeSeeds(dir / "batch_plan",
             {std::string(8, '\0'), std::string(64, '\x55'), std::string(256, '\xa7')});
  writeSeeds(dir / "share_plan",
             {std::string(8, '\0'), std::string(64, '\x55'), std::string(256, '\xa7')});
  // The overlapping batches' fuzzer: bytes that hand the turn on often, now
  // and then, or never.
  writeSeeds(dir / "batch_overlap", {std::string(16, '\0'), std::string(512, '\x55'),
                                     std::string(2048, '\xa7'), std::string(4096, '\xff')});
  return 0;
}
