// FITS files written by cfitsio and judged by fitsverify, for the tests that
// check the program's output against other FITS software.
#ifndef FITSFLOAT_TESTS_E2E_CFITSIO_IMAGES_H_
#define FITSFLOAT_TESTS_E2E_CFITSIO_IMAGES_H_

#include <fitsio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fitsfloat {

// Starts a new image HDU in `file` as cfitsio writes one: the type (with the
// BZERO cards of the unsigned conventions), the axes, and BSCALE, BZERO and
// BLANK cards where given.
void createImageHdu(fitsfile* file, int imageType, const std::vector<long>& axes,
                    std::optional<double> bscale, std::optional<double> bzero,
                    std::optional<long long> blank, int* status);

// What fitsverify finds wrong with the file at `path`; empty when nothing.
std::string fitsverify(const std::string& path);

// The bit patterns of `values`, so that NaNs compare equal by payload.
std::vector<uint32_t> bits(const std::vector<float>& values);

// An image and how cfitsio is to compress it.
struct CompressedImageRecipe {
  int compression = RICE_1;  // RICE_1, GZIP_1, GZIP_2, PLIO_1, HCOMPRESS_1, NOCOMPRESS
  int imageType = SHORT_IMG;
  std::vector<long> axes;
  std::vector<long long> integers;  // integer images: the samples as stored
  std::vector<double> floats;       // float images
  // Float images: 0 compresses them losslessly, else the quantization level.
  float quantizeLevel = 0;
  int dither = SUBTRACTIVE_DITHER_1;
  std::vector<long> tile;  // empty: cfitsio's default
  std::optional<double> bscale;
  std::optional<double> bzero;
  std::optional<long long> blank;
  std::vector<std::string> extraCards;  // written as they are, before the samples
};

// Appends `image`, compressed, to `file` as a binary table HDU. cfitsio
// writes the samples as they are given, without scaling them.
void addCompressedImage(fitsfile* file, const CompressedImageRecipe& image, int* status);

// The small 16-bit RICE_1 image that the tests of files with many kinds of
// HDU carry.
CompressedImageRecipe smallRiceImage();

// BSCALE x sample + BZERO as the program computes it: the sample exact in
// the extended format, the product and the sum each rounded to it, the
// result rounded to single; a null sample NaN.
float byTheRule(long double sample, float bscale, float bzero, std::optional<long long> blank);

// Appends a small binary table with a variable-length column, whose heap
// makes PCOUNT: the kind of HDU a conversion copies unchanged.
void addBinaryTable(fitsfile* file, int* status);

// cfitsio's text for `status`, empty for 0.
std::string cfitsioError(int status);

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTS_E2E_CFITSIO_IMAGES_H_
