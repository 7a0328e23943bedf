/*
 * Builds FITS test inputs through cfitsio and gives independent answers to hold results against:
 * the verdict of fitsverify, float bit patterns and a reference scaling. A recipe becomes
 * compression settings on the open file handle, then a header, then samples in the image's own
 * type. The settings come first because cfitsio decides when it creates an HDU whether that HDU is
 * to be compressed. The cfitsio writers share one status, and cfitsio's routines do nothing once
 * it holds an error, so callers need check it only at the end.
 */
#include "cfitsio_images.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace fitsfloat {

void createImageHdu(fitsfile* file, int imageType, const std::vector<long>& axes,
                    std::optional<double> bscale, std::optional<double> bzero,
                    std::optional<long long> blank, int* status) {
  fits_create_img(file, imageType, static_cast<int>(axes.size()), const_cast<long*>(axes.data()),
                  status);
  if (bscale) fits_update_key(file, TDOUBLE, "BSCALE", &*bscale, nullptr, status);
  if (bzero) fits_update_key(file, TDOUBLE, "BZERO", &*bzero, nullptr, status);
  if (blank) fits_update_key(file, TLONGLONG, "BLANK", &*blank, nullptr, status);
}

std::string fitsverify(const std::string& path) {
  std::string command = "fitsverify -q '" + path + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  int status = ::pclose(pipe);
  // The exit status alone decides: text printed by a run that ends with 0 is dropped.
  return status == 0 ? "" : output;
}

std::vector<uint32_t> bits(const std::vector<float>& values) {
  std::vector<uint32_t> result;
  // Comparing bits also tells -0.0 (0x80000000) from 0.0 (0), which == does not.
  for (float value : values) result.push_back(std::bit_cast<uint32_t>(value));
  return result;
}

namespace {

// Writes `image` as the next HDU of `file`, compressed if `file` is set to.
void writeImage(fitsfile* file, const CompressedImageRecipe& image, int* status) {
  createImageHdu(file, image.imageType, image.axes, image.bscale, image.bzero, image.blank, status);
  for (const std::string& card : image.extraCards) {
    fits_write_record(file, card.c_str(), status);
  }
  // Overrides the BSCALE and BZERO cards just written, which cfitsio would otherwise undo on each
  // sample: with BSCALE 2 and BZERO 10, a given 30 would be stored as 10.
  fits_set_bscale(file, 1.0, 0.0, status);
  // In the image's own type: cfitsio converts no type while it compresses.
  const auto count = static_cast<LONGLONG>(image.integers.size() + image.floats.size());
  // The value of `sample` is unused; its type picks the buffer's element type, which must match
  // `datatype`.
  auto write = [&](int datatype, auto sample) {
    std::vector<decltype(sample)> samples;
    for (long long value : image.integers) samples.push_back(static_cast<decltype(sample)>(value));
    for (double value : image.floats) samples.push_back(static_cast<decltype(sample)>(value));
    if (count == 0) return;
    if (image.floats.empty() || image.quantizeLevel == 0) {
      fits_write_img(file, datatype, 1, count, samples.data(), status);
      return;
    }
    // Quantized tiles mark null pixels only where cfitsio is told which
    // pixels are null: NaNs given as a stand-in value.
    auto stand_in = static_cast<decltype(sample)>(-9.11912e-36);
    for (auto& value : samples) {
      if (std::isnan(value)) value = stand_in;
    }
    fits_write_imgnull(file, datatype, 1, count, samples.data(), &stand_in, status);
  };
  switch (image.imageType) {
    case BYTE_IMG:
      write(TBYTE, static_cast<unsigned char>(0));
      break;
    case SHORT_IMG:
      write(TSHORT, static_cast<short>(0));
      break;
    case LONG_IMG:
      // TINT, since a long may have 64 bits where LONG_IMG has 32.
      write(TINT, 0);
      break;
    case LONGLONG_IMG:
      write(TLONGLONG, 0LL);
      break;
    case FLOAT_IMG:
      write(TFLOAT, 0.0f);
      break;
    default:
      write(TDOUBLE, 0.0);
      break;
  }
}

}  // namespace

void addCompressedImage(fitsfile* file, const CompressedImageRecipe& image, int* status) {
  fits_set_compression_type(file, image.compression, status);
  if (!image.tile.empty()) {
    fits_set_tile_dim(file, static_cast<int>(image.tile.size()),
                      const_cast<long*>(image.tile.data()), status);
  }
  if (!image.floats.empty()) {
    fits_set_quantize_level(file, image.quantizeLevel, status);
    fits_set_quantize_method(file, image.dither, status);
  }
  if (image.compression == NOCOMPRESS) {
    // To cfitsio's image writer NOCOMPRESS means no table at all; its
    // compressor of whole images stores the tiles as they are.
    fitsfile* plain = nullptr;
    fits_create_file(&plain, "mem://", status);
    writeImage(plain, image, status);
    fits_img_compress(plain, file, status);
    int ignored = 0;
    // Closed with a status of its own, so that an earlier error stays in `status`.
    fits_close_file(plain, &ignored);
  } else {
    writeImage(file, image, status);
  }
  // Images created later through this handle are plain again.
  fits_set_compression_type(file, NOCOMPRESS, status);
}

CompressedImageRecipe smallRiceImage() {
  CompressedImageRecipe image;
  image.axes = {64, 48};
  // The ramp runs from 0 to 96 and restarts out of step with the 64 columns: row 1 begins at 64,
  // row 2 at 31.
  for (long long i = 0; i < 64 * 48; ++i) image.integers.push_back(i % 97);
  return image;
}

float byTheRule(long double sample, float bscale, float bzero, std::optional<long long> blank) {
  // BLANK is matched against the stored sample, before scaling.
  if (blank && sample == static_cast<long double>(*blank)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  // Single precision would round too early: sample 16777217 with scale 1 and zero -1 gives
  // 16777216 here, but 16777215 in floats.
  long double product = static_cast<long double>(bscale) * sample;
  return static_cast<float>(product + static_cast<long double>(bzero));
}

std::string cfitsioError(int status) {
  if (status == 0) return "";
  char text[FLEN_STATUS];
  fits_get_errstatus(status, text);
  return text;
}

void addBinaryTable(fitsfile* file, int* status) {
  char* types[] = {const_cast<char*>("ID"), const_cast<char*>("SAMPLES")};
  char* forms[] = {const_cast<char*>("1J"), const_cast<char*>("1PJ")};
  fits_create_tbl(file, BINARY_TBL, 0, 2, types, forms, nullptr, "EVENTS", status);
  int ids[] = {1, 2, 3};
  int samples[] = {5, 6, 7, 8, 9};
  fits_write_col(file, TINT, 1, 1, 1, 3, ids, status);
  // All five samples form the array of row 2, 20 bytes of heap; rows 1 and 3 keep empty arrays.
  fits_write_col(file, TINT, 2, 2, 1, 5, samples, status);
}

}  // namespace fitsfloat
