// Tile-compressed images written by cfitsio, converted by the built program
// into the images they hold. cfitsio is the judge: what it reads from the
// compressed input, passed through the conversion rule, is what it must read
// back from the output, bit for bit; the output header is the one cfitsio
// makes of the table's; and fitsverify finds nothing wrong.
#include <fitsio.h>
#include <gtest/gtest.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cfitsio_images.h"
#include "input/compressed_image.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "program_runner.h"
#include "run/file_conversion.h"
#include "testing/fits_builder.h"
#include "testing/memory_files.h"
#include "base/sanitizers.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

// An empty primary, then the compressed image.
void writeCompressedFile(const std::string& path, const CompressedImageRecipe& image) {
  // cfitsio calls take the status of the calls before them and do nothing once it is nonzero, so
  // one check after the last call covers the whole chain.
  int status = 0;
  fitsfile* file = nullptr;
  // The leading "!" has cfitsio replace a file of that name instead of refusing to create it.
  fits_create_file(&file, ("!" + path).c_str(), &status);
  // A tile-compressed image is stored as a binary table, which cannot be a primary HDU. With this
  // empty primary before it, the image is HDU 2, the number that the readers below move to.
  fits_create_img(file, BYTE_IMG, 0, nullptr, &status);
  addCompressedImage(file, image, &status);
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0) << cfitsioError(status);
}

// What cfitsio reads from the compressed image in HDU 2, through the rule:
// the samples as stored (integers) or as restored (floats, read as doubles
// here, the program reads singles), scaled by the image header's BSCALE and
// BZERO, null samples (BLANK) NaN.
struct Expected {
  // Samples are kept before scaling, so that checkCase can hold them against the recipe; values
  // are the same samples after scaling, in single precision, for comparison with the output.
  std::vector<long double> samples;
  std::vector<float> values;
  std::vector<long> axes;
};

// `quantized` matters for floating-point images alone: it decides whether cfitsio is asked to mark
// null pixels as NaN. A cfitsio failure is recorded with EXPECT, so the function still returns
// what it has.
Expected expectedFromCompressed(const std::string& path, bool quantized) {
  Expected expected;
  int status = 0;
  fitsfile* file = nullptr;
  fits_open_file(&file, path.c_str(), READONLY, &status);
  fits_movabs_hdu(file, 2, nullptr, &status);
  EXPECT_TRUE(fits_is_compressed_image(file, &status));
  int bitpix = 0;
  int axisCount = 0;
  long axes[9] = {};
  fits_get_img_param(file, 9, &bitpix, &axisCount, axes, &status);
  expected.axes.assign(axes, axes + axisCount);
  long count = 1;
  for (int i = 0; i < axisCount; ++i) count *= axes[i];
  double bscale = 1;
  double bzero = 0;
  long long blank = 0;
  // An absent keyword is an ordinary case here. Its error goes to a status of its own, since in
  // `status` it would stop the later calls and fail the check at the end; it is cleared before
  // each read because a leftover error would make the next read return at once.
  int missing = 0;
  fits_read_key(file, TDOUBLE, "BSCALE", &bscale, nullptr, &missing);
  missing = 0;
  fits_read_key(file, TDOUBLE, "BZERO", &bzero, nullptr, &missing);
  missing = 0;
  // Stays empty for floating-point images, where BLANK has no meaning, and for integer images
  // without the keyword; then no sample counts as null.
  std::optional<long long> null;
  if (bitpix > 0 && fits_read_key(file, TLONGLONG, "BLANK", &blank, nullptr, &missing) == 0) {
    null = blank;
  }
  // Turns off cfitsio's own scaling, so that the reads below return the stored numbers and
  // byTheRule alone applies BSCALE and BZERO. Without it a stored 4 with BSCALE 2.5 and BZERO -3
  // would arrive as 7 and be scaled a second time. It has to come before the reads.
  fits_set_bscale(file, 1.0, 0.0, &status);
  int anyNull = 0;
  if (bitpix > 0) {
    // Read as wider integers than the program reads them.
    if (bitpix == LONGLONG_IMG) {
      std::vector<long long> stored(static_cast<size_t>(count));
      // With no null value passed, cfitsio does not look for null pixels, and a sample equal to
      // BLANK comes back as the stored number for the rule to turn into NaN.
      fits_read_img(file, TLONGLONG, 1, count, nullptr, stored.data(), &anyNull, &status);
      for (long long sample : stored) expected.samples.push_back(static_cast<long double>(sample));
    } else {
      // An int holds 8, 16 and 32-bit samples without loss. Unsigned 16-bit images also arrive as
      // their signed stored numbers, because scaling is off.
      std::vector<int> stored(static_cast<size_t>(count));
      fits_read_img(file, TINT, 1, count, nullptr, stored.data(), &anyNull, &status);
      for (int sample : stored) expected.samples.push_back(sample);
    }
  } else {
    double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> restored(static_cast<size_t>(count));
    // In a quantized image a null pixel is a reserved integer, and cfitsio has to be given NaN to
    // put in its place. Losslessly stored floats carry their NaNs themselves, so the check is left
    // off and their bits pass untouched.
    fits_read_img(file, TDOUBLE, 1, count, quantized ? &nan : nullptr, restored.data(), &anyNull,
                  &status);
    for (double sample : restored) {
      // A restored sample of a FLOAT_IMG is rounded to single before it is scaled, as the rule
      // must start from the number the program has. Rounding after scaling could give a different
      // last bit.
      expected.samples.push_back(bitpix == FLOAT_IMG ? static_cast<float>(sample) : sample);
    }
  }
  for (long double sample : expected.samples) {
    // BSCALE and BZERO enter the rule as singles too: a BSCALE of 1e-3 is first rounded to the
    // nearest float.
    expected.values.push_back(
        byTheRule(sample, static_cast<float>(bscale), static_cast<float>(bzero), null));
  }
  fits_close_file(file, &status);
  EXPECT_EQ(status, 0) << cfitsioError(status);
  return expected;
}

struct Output {
  int hdus = 0;
  int bitpix = 0;
  bool compressed = true;
  std::vector<long> axes;
  std::vector<float> values;
  int dataOk = 0;
  int hduOk = 0;
};

// HDU 2 of the output as cfitsio reads it, NaNs as they are.
Output readOutput(const std::string& path) {
  Output output;
  int status = 0;
  fitsfile* file = nullptr;
  fits_open_file(&file, path.c_str(), READONLY, &status);
  fits_get_num_hdus(file, &output.hdus, &status);
  fits_movabs_hdu(file, 2, nullptr, &status);
  output.compressed = fits_is_compressed_image(file, &status);
  int axisCount = 0;
  long axes[9] = {};
  fits_get_img_param(file, 9, &output.bitpix, &axisCount, axes, &status);
  output.axes.assign(axes, axes + axisCount);
  long count = 1;
  for (int i = 0; i < axisCount; ++i) count *= axes[i];
  output.values.resize(static_cast<size_t>(count));
  // cfitsio takes a null value of 0 to mean that no null check is wanted, so NaN pixels arrive
  // with the bits they have in the file.
  float null = 0;
  int anyNull = 0;
  fits_read_img(file, TFLOAT, 1, count, &null, output.values.data(), &anyNull, &status);
  fits_verify_chksum(file, &output.dataOk, &output.hduOk, &status);
  fits_close_file(file, &status);
  EXPECT_EQ(status, 0) << cfitsioError(status);
  return output;
}

// For a step that is not negative the samples lie from first to first + modulo - 1. With first 0,
// step 31 and modulo 256 they run 0, 31, ... 248 and then 23, since 9 * 31 = 279 and 279 % 256 =
// 23. The caller picks numbers that fit the image type.
std::vector<long long> integerRamp(long count, long long first, long long step, long long modulo) {
  std::vector<long long> samples;
  for (long i = 0; i < count; ++i) samples.push_back(first + (i * step) % modulo);
  return samples;
}

// A smooth sky with noise and a few special pixels, as quantization meets it.
std::vector<double> skyImage(long count) {
  // Before the special pixels go in, samples lie between 950 and 1058.772: a sine of amplitude 50
  // about 1000, plus 0 to 12 steps of 0.731. At i = 1 the second term is 7919 % 13 = 2 steps, or
  // 1.462. The result is the same on each run.
  std::vector<double> samples;
  for (long i = 0; i < count; ++i) {
    samples.push_back(1000.0 + 50.0 * std::sin(static_cast<double>(i) * 0.37) +
                      static_cast<double>((i * 7919) % 13) * 0.731);
  }
  // The NaN becomes a null pixel when quantized, zero is the value that SUBTRACTIVE_DITHER_2
  // treats apart, and the last pixel lies far below the rest. The fixed indexes need a count of at
  // least 5.
  samples[3] = std::numeric_limits<double>::quiet_NaN();
  samples[4] = 0.0;
  samples[static_cast<size_t>(count) - 1] = -250.5;
  return samples;
}

struct Case {
  const char* what;
  CompressedImageRecipe image;
};

// Each case fills either integers or floats, never both, with as many samples as its axes hold;
// checkCase relies on that. The PLIO_1 cases stay at 0 and above because that algorithm encodes
// masks and has no negative values.
std::vector<Case> cases() {
  const long kCount = 37 * 23;  // partial tiles at the right and the bottom
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // The ramp spreads over the whole 16-bit range: sample 8 is -32768 + 63352 = 30584, and sample 9
  // wraps to -27033.
  std::vector<long long> shorts = integerRamp(kCount, -32768, 7919, 65536);
  shorts[0] = 32767;
  // The step is 3874973, so the last of the 851 samples is -2000000000 + 3293727050 = 1293727050:
  // the modulo is not reached and each sample fits 32 bits.
  std::vector<long long> ints = integerRamp(kCount, -2000000000, 104729 * 37, 4000000000LL);
  // The two ends of the 32-bit range stand side by side. Their difference, 2^32 - 1, does not fit
  // a signed 32-bit number, which tests coders that work on differences of neighbours.
  ints[0] = INT32_MIN;
  ints[1] = INT32_MAX;
  // Values that a careless conversion would alter: the sign of -0, a number that is subnormal as a
  // single (1e-40), NaN, infinity, one with the two lowest bits of a single's significand set, and
  // 0.1, which binary cannot hold exactly.
  std::vector<double> exact = {-2.5, -0.0, 1e30, 1e-40, kNan, -kInf, 1 + 3 * 0x1p-23, 0.1};
  // The same for doubles. 1e300 and 1e-310 lie outside the range of a single, though the output is
  // in singles, and 3 * 2^-52 sets the two lowest bits of a double.
  std::vector<double> wide = {-2.5, -0.0, 1e300, 1e-310, kNan, -kInf, 1 + 3 * 0x1p-52, 0.1};
  CompressedImageRecipe base;
  base.axes = {37, 23};
  // `adjust` runs last on a copy of the base, so a case can replace even the axes, as the cube
  // does, and no case changes another. The lambdas run while the list is built, so their
  // references to the local vectors are still valid then.
  auto image = [&](int compression, int type, auto adjust) {
    CompressedImageRecipe recipe = base;
    recipe.compression = compression;
    recipe.imageType = type;
    adjust(recipe);
    return recipe;
  };
  return {
      {"RICE_1, 8-bit",
       image(RICE_1, BYTE_IMG, [&](auto& s) { s.integers = integerRamp(kCount, 0, 31, 256); })},
      {"RICE_1, 16-bit, scaled, with null pixels", image(RICE_1, SHORT_IMG,
                                                         [&](auto& s) {
                                                           s.integers = shorts;
                                                           // Changes this recipe's copy, not `shorts`. It puts
                                                           // the BLANK value into the image, so that at least
                                                           // one pixel must come out as NaN.
                                                           s.integers[5] = -7;
                                                           s.bscale = 2.5;
                                                           s.bzero = -3;
                                                           s.blank = -7;
                                                         })},
      {"RICE_1, 16-bit unsigned by convention (BZERO 32768)", image(RICE_1, SHORT_IMG,
                                                                    [&](auto& s) {
                                                                      s.integers = shorts;
                                                                      // The stored numbers stay signed: 32767 in pixel 0
                                                                      // means 65535, and -24849 in pixel 1 means 7919.
                                                                      s.bzero = 32768;
                                                                    })},
      {"RICE_1, 32-bit, in tiles of 8 x 5", image(RICE_1, LONG_IMG,
                                                  [&](auto& s) {
                                                    s.integers = ints;
                                                    // 37 = 4 * 8 + 5 and 23 = 4 * 5 + 3, so the
                                                    // right-hand tiles are 5 wide and the bottom ones 3
                                                    // high.
                                                    s.tile = {8, 5};
                                                  })},
      {"GZIP_1, 16-bit", image(GZIP_1, SHORT_IMG, [&](auto& s) { s.integers = shorts; })},
      {"GZIP_2, 32-bit, scaled", image(GZIP_2, LONG_IMG,
                                       [&](auto& s) {
                                         s.integers = ints;
                                         s.bscale = 1e-3;
                                         s.bzero = 5;
                                       })},
      {"GZIP_2, a 16-bit cube of 10 x 7 x 3, tiles of 10 x 7 x 1", image(GZIP_2, SHORT_IMG,
                                                                         [&](auto& s) {
                                                                           s.axes = {10, 7, 3};
                                                                           s.integers = integerRamp(
                                                                               210, -100, 3, 500);
                                                                           // One tile for each plane of 70 samples, three in
                                                                           // all.
                                                                           s.tile = {10, 7, 1};
                                                                         })},
      {"PLIO_1, 8-bit",
       image(PLIO_1, BYTE_IMG, [&](auto& s) { s.integers = integerRamp(kCount, 0, 1, 200); })},
      {"PLIO_1, 16-bit",
       image(PLIO_1, SHORT_IMG, [&](auto& s) { s.integers = integerRamp(kCount, 0, 1, 4000); })},
      {"HCOMPRESS_1, 16-bit, lossless",
       image(HCOMPRESS_1, SHORT_IMG, [&](auto& s) { s.integers = shorts; })},
      {"HCOMPRESS_1, 32-bit, lossless, tiles of 16 x 16", image(HCOMPRESS_1, LONG_IMG,
                                                                [&](auto& s) {
                                                                  s.integers = integerRamp(
                                                                      kCount, -100000, 7, 200000);
                                                                  // The partial tiles are 5 wide and 7 high, above the
                                                                  // 4 pixels that HCOMPRESS needs in each direction.
                                                                  s.tile = {16, 16};
                                                                })},
      {"NOCOMPRESS, 16-bit", image(NOCOMPRESS, SHORT_IMG, [&](auto& s) { s.integers = shorts; })},
      {"RICE_1, floats quantized, SUBTRACTIVE_DITHER_1", image(RICE_1, FLOAT_IMG,
                                                               [&](auto& s) {
                                                                 s.floats = skyImage(kCount);
                                                                 // A positive level sets the quantization step to the
                                                                 // noise divided by it, so 4 gives a coarser step
                                                                 // than the 16 used further down.
                                                                 s.quantizeLevel = 4;
                                                                 s.dither = SUBTRACTIVE_DITHER_1;
                                                               })},
      {"RICE_1, floats quantized, SUBTRACTIVE_DITHER_2, scaled", image(RICE_1, FLOAT_IMG,
                                                                       [&](auto& s) {
                                                                         s.floats =
                                                                             skyImage(kCount);
                                                                         s.quantizeLevel = 4;
                                                                         s.dither =
                                                                             SUBTRACTIVE_DITHER_2;
                                                                         // This scaling is separate from the scale and zero
                                                                         // that quantization gives each tile. Those are
                                                                         // undone first, then BSCALE and BZERO apply: a
                                                                         // restored -250.5 becomes 2 * -250.5 - 1.5 = -502.5.
                                                                         s.bscale = 2;
                                                                         s.bzero = -1.5;
                                                                       })},
      {"GZIP_1, floats quantized, NO_DITHER", image(GZIP_1, FLOAT_IMG,
                                                    [&](auto& s) {
                                                      s.floats = skyImage(kCount);
                                                      s.quantizeLevel = 16;
                                                      s.dither = NO_DITHER;
                                                    })},
      {"HCOMPRESS_1, floats quantized, SUBTRACTIVE_DITHER_1", image(HCOMPRESS_1, FLOAT_IMG,
                                                                    [&](auto& s) {
                                                                      s.floats = skyImage(kCount);
                                                                      s.quantizeLevel = 4;
                                                                    })},
      {"RICE_1, doubles quantized, SUBTRACTIVE_DITHER_1", image(RICE_1, DOUBLE_IMG,
                                                                [&](auto& s) {
                                                                  s.floats = skyImage(kCount);
                                                                  s.quantizeLevel = 4;
                                                                })},
      {"GZIP_2, floats lossless: NaN, -0, subnormal and infinity as they are",
       image(GZIP_2, FLOAT_IMG,
             [&](auto& s) {
               // Replaces the 37 x 23 of the base, since `exact` has eight samples.
               s.axes = {8};
               s.floats = exact;
             })},
      {"GZIP_1, doubles lossless", image(GZIP_1, DOUBLE_IMG,
                                         [&](auto& s) {
                                           s.axes = {8};
                                           s.floats = wide;
                                         })},
      {"NOCOMPRESS, floats quantized", image(NOCOMPRESS, FLOAT_IMG,
                                             [&](auto& s) {
                                               s.floats = skyImage(kCount);
                                               // cfitsio stores the tiles of NOCOMPRESS with no
                                               // null pixels.
                                               s.floats[3] = 999;
                                               s.quantizeLevel = 4;
                                             })},
  };
}

// First checks cfitsio's reading of the input against the recipe, so that a bad fixture is not
// taken for a fault of the program; then converts the file and compares the output with that
// reading.
void checkCase(const Case& c) {
  TempDir dir;
  // A fatal failure inside a helper leaves only the helper. The wrapper makes it end this function
  // too, before a broken file is converted.
  ASSERT_NO_FATAL_FAILURE(writeCompressedFile(dir.file("in.fit"), c.image));
  // A level of 0 means that floats are stored whole, and these are held to exact bits below.
  const bool quantized = !c.image.floats.empty() && c.image.quantizeLevel != 0;
  const Expected want = expectedFromCompressed(dir.file("in.fit"), quantized);

  // cfitsio gives back what it was given: exactly for integers and for
  // floats stored whole, within the quantization step for the others.
  ASSERT_EQ(want.samples.size(), c.image.integers.size() + c.image.floats.size());
  // One of the two vectors is empty, so sample i of the image is element i of the other, and one
  // of these loops does not run.
  for (size_t i = 0; i < c.image.integers.size(); ++i) {
    ASSERT_EQ(want.samples[i], static_cast<long double>(c.image.integers[i])) << i;
  }
  for (size_t i = 0; i < c.image.floats.size(); ++i) {
    // A FLOAT_IMG can hold no more than the nearest single, so the original is rounded the same
    // way before an exact comparison; 0.1 would otherwise differ.
    const double original =
        c.image.imageType == FLOAT_IMG ? static_cast<float>(c.image.floats[i]) : c.image.floats[i];
    const auto restored = static_cast<double>(want.samples[i]);
    // NaN is equal to nothing, itself included, so it is tested before the numeric comparisons.
    // Its payload bits are not compared here.
    if (std::isnan(original)) {
      ASSERT_TRUE(std::isnan(restored)) << i;
    } else if (quantized) {
      ASSERT_NEAR(restored, original, 1.0) << i;
    } else {
      // Comparing the bits tells -0.0 from 0.0, which == would call equal.
      ASSERT_EQ(std::bit_cast<uint64_t>(restored), std::bit_cast<uint64_t>(original)) << i;
    }
  }

  ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  // Output on standard error fails the case even when the exit code is 0.
  EXPECT_EQ(result.standardError, "");
  const Output output = readOutput(dir.file("out.fit"));
  // The empty primary is kept, and the table in HDU 2 is replaced by a plain image.
  EXPECT_EQ(output.hdus, 2);
  EXPECT_FALSE(output.compressed);
  EXPECT_EQ(output.bitpix, FLOAT_IMG);
  EXPECT_EQ(output.axes, want.axes);
  // Compared as bits, since a NaN compared as a float would not match even an identical one.
  EXPECT_EQ(bits(output.values), bits(want.values));
  EXPECT_EQ(fitsverify(dir.file("out.fit")), "");

  // Another system's program writes what this system's writes, byte for
  // byte: the output and the log.
  if (runsWindowsProgram()) {
    // A directory of its own keeps the second run from overwriting the output and log of the
    // first.
    TempDir here;
    std::filesystem::copy_file(dir.file("in.fit"), here.file("in.fit"));
    ProgramResult native = runThisBuildsProgram(here.path(), "in.fit\nout.fit\n");
    ASSERT_EQ(native.exitCode, 0) << native.standardError;
    // A plain comparison inside EXPECT_TRUE keeps two whole binary files out of the failure
    // message.
    EXPECT_TRUE(here.read("out.fit") == dir.read("out.fit")) << "the outputs differ";
    EXPECT_EQ(here.read("FITS-LOG.txt"), dir.read("FITS-LOG.txt"));
  }
}

TEST(CompressedImages, EveryAlgorithmAndSampleTypeConvertsAsCfitsioReadsIt) {
  // Comes before the first case because the expected values are computed in this process.
  setFloatingPointEnvironment();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    checkCase(c);
  }
}

// The keywords of the current HDU's cards, in their order, END left out.
std::vector<std::string> keywords(fitsfile* file, int* status) {
  std::vector<std::string> names;
  int count = 0;
  // The count leaves out END, and cfitsio numbers cards from 1.
  fits_get_hdrspace(file, &count, nullptr, status);
  for (int i = 1; i <= count && *status == 0; ++i) {
    char card[FLEN_CARD] = "";
    fits_read_record(file, i, card, status);
    // The keyword takes the first 8 columns; a shorter card is taken whole.
    std::string name(card, std::min<size_t>(8, std::strlen(card)));
    // "BZERO   " has its last non-blank at index 4, so 5 characters stay. For a blank keyword npos
    // + 1 wraps to 0 and the name is empty.
    names.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
  }
  return names;
}

// Writes a primary image and an image extension, each with cards of its own
// and sums, and compresses HDU `hdu` of them whole into `path` as its HDU 2.
void compressWholeImage(const std::string& path, int hdu) {
  int status = 0;
  fitsfile* plain = nullptr;
  // The uncompressed original lives in memory and leaves no second file in the test's directory.
  fits_create_file(&plain, "mem://", &status);
  long axes[] = {64, 48};
  std::vector<short> samples(64 * 48);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(i % 97);
  const char* cards[] = {"OBJECT  = 'M31     '           / the object",
                         "DATE-OBS= '2024-03-05T06:07:08'", "HISTORY a history card"};
  // The first image created in a file becomes its primary and the second an extension, so `hdu`
  // chooses between the two kinds.
  for (int i = 1; i <= 2; ++i) {
    fits_create_img(plain, SHORT_IMG, 2, axes, &status);
    for (const char* card : cards) fits_write_record(plain, card, &status);
    if (i == 2) fits_write_record(plain, "EXTNAME = 'SCIENCE '", &status);
    fits_write_img(plain, TSHORT, 1, 64 * 48, samples.data(), &status);
    // Comes after the cards and the samples, since a change to either would make the sums wrong.
    fits_write_chksum(plain, &status);
  }
  fitsfile* file = nullptr;
  fits_create_file(&file, ("!" + path).c_str(), &status);
  fits_create_img(file, BYTE_IMG, 0, nullptr, &status);
  fits_movabs_hdu(plain, hdu, nullptr, &status);
  // The algorithm is a setting of the output file and has to be chosen before the compression
  // starts.
  fits_set_compression_type(file, GZIP_2, &status);
  fits_img_compress(plain, file, &status);
  // cfitsio closes a file even when the status already holds an error, so both are released on
  // failure.
  fits_close_file(file, &status);
  fits_close_file(plain, &status);
  ASSERT_EQ(status, 0) << cfitsioError(status);
}

TEST(CompressedImages, OutputHeaderHoldsTheCardsCfitsioRestores) {
  struct HeaderCase {
    const char* what;
    std::function<void(const std::string&)> write;
    int summed;  // what fits_verify_chksum says of the output HDU: 1 sums hold, 0 none
    // Cards the program keeps that cfitsio drops: the sums of an image that
    // was a primary, which the program makes anew for the extension.
    std::vector<std::string> kept = {};
  };
  const std::vector<HeaderCase> headerCases = {
      {"an image written compressed, with cards of its own and the table's sums",
       [](const std::string& path) {
         CompressedImageRecipe image = smallRiceImage();
         image.bscale = 2;
         image.blank = 5;
         image.extraCards = {"OBJECT  = 'NGC 1   '", "COMMENT a comment card",
                             "DATE-OBS= '2024-03-05T06:07:08'"};
         writeCompressedFile(path, image);
         int status = 0;
         fitsfile* file = nullptr;
         // The sums are added to the finished table. They cover the table's bytes, not those of
         // the image it holds, so the expected output has none and `summed` is 0.
         fits_open_file(&file, path.c_str(), READWRITE, &status);
         fits_movabs_hdu(file, 2, nullptr, &status);
         fits_write_chksum(file, &status);
         fits_close_file(file, &status);
         ASSERT_EQ(status, 0) << cfitsioError(status);
       },
       0},
      {"an image extension with sums, compressed whole (ZTENSION, ZHECKSUM)",
       [](const std::string& path) { compressWholeImage(path, 2); }, 1},
      {"a primary image with sums, compressed whole (ZSIMPLE, ZEXTEND)",
       [](const std::string& path) { compressWholeImage(path, 1); },
       1,
       {"CHECKSUM", "DATASUM"}},
  };
  for (const HeaderCase& c : headerCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(c.write(dir.file("in.fit")));
    ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(fitsverify(dir.file("out.fit")), "");

    // cfitsio's own image header for the table, in an extension.
    int status = 0;
    fitsfile* input = nullptr;
    fitsfile* restored = nullptr;
    fits_open_file(&input, dir.file("in.fit").c_str(), READONLY, &status);
    fits_movabs_hdu(input, 2, nullptr, &status);
    fits_create_file(&restored, "mem://", &status);
    // An empty primary again, so that the restored header is written as that of an extension, as
    // it is in the output.
    fits_create_img(restored, BYTE_IMG, 0, nullptr, &status);
    fits_create_hdu(restored, &status);
    // Writes the header cards without restoring pixels.
    fits_img_decompress_header(input, restored, &status);
    std::vector<std::string> want = keywords(restored, &status);
    // Converted integers keep their null value in a comment, as every image.
    std::replace(want.begin(), want.end(), std::string("BLANK"), std::string("COMMENT"));
    // Appended, since the comparison takes order into account: the remade sums are expected as the
    // last cards.
    want.insert(want.end(), c.kept.begin(), c.kept.end());
    fits_close_file(restored, &status);
    fits_close_file(input, &status);

    fitsfile* output = nullptr;
    fits_open_file(&output, dir.file("out.fit").c_str(), READONLY, &status);
    fits_movabs_hdu(output, 2, nullptr, &status);
    // Names and order are compared but not values, which differ by design: BITPIX, for one, now
    // says single-precision floats.
    EXPECT_EQ(keywords(output, &status), want);
    int bitpix = 0;
    fits_get_img_type(output, &bitpix, &status);
    EXPECT_EQ(bitpix, FLOAT_IMG);
    int dataOk = 0, hduOk = 0;
    fits_verify_chksum(output, &dataOk, &hduOk, &status);
    // Sums that are present but wrong give -1, which matches neither 0 nor 1.
    EXPECT_EQ(dataOk, c.summed);
    EXPECT_EQ(hduOk, c.summed);
    fits_close_file(output, &status);
    // The same status has run through the reference header and the output, so this check covers
    // both.
    EXPECT_EQ(status, 0) << cfitsioError(status);
  }
}

std::string readFile(const std::string& path) {
  // Binary mode keeps line-end translation from changing the bytes. A file that cannot be opened
  // gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CompressedImages, DamagedTilesAreFailuresOfTheInput) {
  struct DamageCase {
    const char* what;
    std::function<void(std::string&)> damage;
    // How the failure begins; the decompressor's own reasons follow.
    std::string failure = "cannot read input file 'in.fit' extension 1: ";
  };
  const std::vector<DamageCase> damages = {
      {"a tile's gzip stream without its magic bytes",
       [](std::string& bytes) {
         // The heap follows the primary and the table's header.
         const size_t stream = bytes.find("\x1f\x8b", 2 * 2880);
         // Without a match the writes below would land outside the string. The assertion leaves
         // just this lambda; the wrapper around c.damage ends the test.
         ASSERT_NE(stream, std::string::npos);
         bytes[stream] = 0;
         bytes[stream + 1] = 0;
       }},
      {"a tile's gzip stream garbled",
       [](std::string& bytes) {
         const size_t stream = bytes.find("\x1f\x8b", 2 * 2880);
         ASSERT_NE(stream, std::string::npos);
         // The fixed part of a gzip header is 10 bytes. It stays intact, so the stream is still
         // recognized and the damage falls in what follows.
         for (size_t i = stream + 10; i < stream + 40; ++i) bytes[i] = static_cast<char>(0xA5);
       }},
      {"the heap cut short", [](std::string& bytes) { bytes.resize(bytes.size() - 2000); }},
      // A decompressor that is given a tile size of 0 divides by it.
      {"a tile size of 0",
       [](std::string& bytes) {
         const size_t card = bytes.find("ZTILE1  =");
         ASSERT_NE(card, std::string::npos);
         // Offset 10 is where the card's value field starts, and 20 characters replace 20, so the
         // 0 is right-aligned and nothing after it moves.
         bytes.replace(card + 10, 20, std::string(19, ' ') + "0");
       },
       "input file 'in.fit' extension 1 has a compressed image whose ZTILE1 is no tile size"},
  };
  for (const DamageCase& c : damages) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CompressedImageRecipe image;
    image.compression = GZIP_1;
    image.axes = {300, 200};
    // 60000 samples from 0 to 29999. The largest product, 59999 * 7919, is about 475 million and
    // fits even a 32-bit long.
    for (long i = 0; i < 300 * 200; ++i) image.integers.push_back((i * 7919) % 30000);
    ASSERT_NO_FATAL_FAILURE(writeCompressedFile(dir.file("in.fit"), image));
    std::string bytes = readFile(dir.file("in.fit"));
    ASSERT_NO_FATAL_FAILURE(c.damage(bytes));
    dir.write("in.fit", bytes);

    ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
    // An exit code of 1 is a reported failure; a crash would give another result.
    EXPECT_EQ(result.exitCode, 1);
    // rfind with position 0 looks at the start alone, so this asks whether the message begins with
    // the expected text.
    EXPECT_EQ(result.standardError.rfind("ERROR: " + c.failure, 0), 0u) << result.standardError;
    const std::string log = dir.read("FITS-LOG.txt");
    const size_t last = log.rfind("\r\nERROR: ");
    ASSERT_NE(last, std::string::npos);
    // The log ends its lines with CR LF and standard error with one newline. With the ending
    // exchanged, the rest of the log from its last error on must be that same message, with
    // nothing after it.
    EXPECT_EQ(log.substr(last + 2),
              result.standardError.substr(0, result.standardError.size() - 1) + "\r\n");
  }
}

// The decompressed image as the decompressor's process reads it, counting
// its calls into cfitsio: each readSamples is one.
class CountedImage : public CompressedImage {
 public:
  explicit CountedImage(CompressedImage& image) : image_(image) {}
  int16_t bitpix() const override { return image_.bitpix(); }
  const std::vector<int64_t>& axes() const override { return image_.axes(); }
  int64_t runEnd(int64_t first, int64_t most) const override { return image_.runEnd(first, most); }
  Status readSamples(int64_t first, size_t count, unsigned char* out) override {
    ++calls;
    return image_.readSamples(first, count, out);
  }
  int calls = 0;

 private:
  CompressedImage& image_;
};

class StringPipe : public ChildPipe {
 public:
  bool write(const void* bytes, size_t count) override {
    data.append(static_cast<const char*>(bytes), count);
    return true;
  }
  std::string data;
};

TEST(CompressedImages, EachCallDecompressesWholeRowsOfTilesWhateverTheirShape) {
  // cfitsio makes every tile that a call touches whole, decompressed or
  // copied from the one it keeps: asked for 32768 samples a call, an image
  // of one 1024 x 1024 tile cost 32 copies of it, one of 4096 x 4096 512,
  // one of 16384 x 16384 8192. Asked for whole rows of tiles, it makes each
  // tile once.
  const struct {
    const char* what;
    std::vector<long> axes;
    std::vector<long> tile;
    int calls;
  } kCases[] = {
      {"one tile", {1024, 1024}, {1024, 1024}, 1},
      {"tiles of 64 rows", {1024, 1024}, {1024, 64}, 16},
      {"blocks of 100 x 100, cut at the ends", {1024, 1024}, {100, 100}, 11},
      {"a row a tile: 32 rows a call, as before", {1024, 1024}, {}, 32},
      {"a cube in tiles of four planes", {64, 64, 16}, {64, 64, 4}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CompressedImageRecipe recipe;
    recipe.axes = c.axes;
    recipe.tile = c.tile;
    std::vector<int16_t> samples;
    const long count = c.axes[0] * c.axes[1] * (c.axes.size() > 2 ? c.axes[2] : 1);
    for (long i = 0; i < count; ++i) {
      samples.push_back(static_cast<int16_t>((i * 7919) % 30011 - 15000));
      recipe.integers.push_back(samples.back());
    }
    ASSERT_NO_FATAL_FAILURE(writeCompressedFile(dir.file("in.fit"), recipe));
    MemoryFiles files;
    files.put("in.fit", readFile(dir.file("in.fit")));
    std::unique_ptr<File> file;
    ASSERT_TRUE(files.open("in.fit", Files::Mode::kReadExisting, &file).ok());
    std::unique_ptr<CompressedImage> image;
    Status opened = openCompressedImageHere(*file, 2880, &image);
    ASSERT_TRUE(opened.ok()) << opened.message();
    CountedImage counted(*image);
    StringPipe pipe;
    Status sent = sendSamples(counted, uint64_t{1} << 30, pipe);
    ASSERT_TRUE(sent.ok()) << sent.message();
    EXPECT_EQ(counted.calls, c.calls);
    EXPECT_TRUE(pipe.data == bigEndian16(samples)) << "other samples";
  }
}

TEST(CompressedImages, MemoryHoldsTilesNotTheImage) {
#ifdef FITSFLOAT_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's own memory hides the program's";
#endif
  // 16 MiB of samples, 32 MiB of output, in tiles of one row; measured
  // against the same program on an image of one tile, so that what the
  // system under the program takes (wine's, say) is left out.
  const long kColumns = 4096;
  const long kRows = 2048;
  long peakKb[2] = {};
  for (long rows : {1L, kRows}) {
    TempDir dir;
    {
      // Freed before the program starts: the started process counts the
      // pages it shared with this one before it ran the program.
      CompressedImageRecipe image;
      image.axes = {kColumns, rows};
      image.integers.resize(static_cast<size_t>(kColumns * rows));
      for (size_t i = 0; i < image.integers.size(); ++i) {
        image.integers[i] = static_cast<long long>((i * 2654435761u) % 4096) - 2048;
      }
      ASSERT_NO_FATAL_FAILURE(writeCompressedFile(dir.file("in.fit"), image));
    }
    ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const uintmax_t data = static_cast<uintmax_t>(kColumns * rows * 4);
    EXPECT_EQ(std::filesystem::file_size(dir.file("out.fit")),
              2 * 2880 + (data + 2879) / 2880 * 2880);
    peakKb[rows == 1 ? 0 : 1] = result.peakMemoryKb;
  }
  EXPECT_LT(peakKb[1] - peakKb[0], 8 * 1024) << "one tile: " << peakKb[0] << " KiB";
}

// A conversion in this process, with the decompressor's fixed memory
// limit lowered to `extraMemory` as a fuzzer lowers it, so that a tile of a
// few MiB stands for one of a GiB. Returns the exit code; `*errors` gets
// the error lines.
int convertHere(const TempDir& dir, uint64_t extraMemory, std::vector<std::string>* errors) {
  setDecompressorLimits(extraMemory, 60);
  std::unique_ptr<Files> files = makeFiles();
  const int exitCode =
      convertFile(*files, {dir.file("in.fit"), dir.file("out.fit"), dir.file("FITS-LOG.txt")},
                  [errors](LineKind, const std::string& text) { errors->push_back(text); });
  setDecompressorLimits(uint64_t{1} << 30, 60);
  return exitCode;
}

TEST(CompressedImages, ATileLargerThanTheFixedLimitGetsTheMemoryItsHeaderDeclares) {
  // One tile of 1024 x 1024 samples, a few MiB as cfitsio's ints, where the
  // limit is 1 MiB. The decompressor holds the samples it has not yet sent
  // in what the tile leaves of its memory: a whole tile of 16-bit samples,
  // parts of one of 32-bit ones.
  setFloatingPointEnvironment();
#ifdef __GLIBC__
  // Every large block a fresh mapping, returned when freed: the memory this
  // process freed before cannot serve the decompressor's process, a fork of
  // it, beyond its limit. (The sanitizers count allocations themselves.)
  mallopt(M_MMAP_THRESHOLD, 64 << 10);
#endif
  constexpr long kSide = 1024;
  std::vector<long long> integers;
  std::vector<double> floats;
  for (long i = 0; i < kSide * kSide; ++i) {
    integers.push_back((i % kSide) * 3 - (i / kSide));
    floats.push_back(static_cast<double>((i * 7919) % 100003) * 0.25 - 1000);
  }
  const struct {
    const char* what;
    int compression;
    int imageType;
    bool quantized;
  } kCases[] = {
      {"RICE_1, 16-bit", RICE_1, SHORT_IMG, false},
      {"RICE_1, 8-bit", RICE_1, BYTE_IMG, false},
      {"HCOMPRESS_1, 16-bit", HCOMPRESS_1, SHORT_IMG, false},
      {"RICE_1, 32-bit", RICE_1, LONG_IMG, false},
      {"RICE_1, floats quantized", RICE_1, FLOAT_IMG, true},
      {"GZIP_2, doubles quantized", GZIP_2, DOUBLE_IMG, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CompressedImageRecipe image;
    image.compression = c.compression;
    image.imageType = c.imageType;
    image.axes = {kSide, kSide};
    image.tile = {kSide, kSide};
    if (c.quantized) {
      image.floats = floats;
      image.quantizeLevel = 4;
    } else {
      image.integers = integers;
      if (c.imageType == BYTE_IMG) {
        for (long long& sample : image.integers) sample &= 0xFF;
      }
    }
    ASSERT_NO_FATAL_FAILURE(writeCompressedFile(dir.file("in.fit"), image));
    const Expected want = expectedFromCompressed(dir.file("in.fit"), c.quantized);
    std::vector<std::string> errors;
    ASSERT_EQ(convertHere(dir, 1 << 20, &errors), 0) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(bits(readOutput(dir.file("out.fit")).values), bits(want.values));
  }

  TempDir dir;
  CompressedImageRecipe image;
  image.axes = {kSide, kSide};
  image.tile = {kSide, kSide};
  image.integers = integers;
  ASSERT_NO_FATAL_FAILURE(writeCompressedFile(dir.file("in.fit"), image));
  std::vector<std::string> errors;
  // A damaged header whose tile is absurd claims no more than the image: it
  // fails as damage, and the output is the HDUs before it.
  std::string bytes = readFile(dir.file("in.fit"));
  const size_t card = bytes.find("ZTILE2  =");
  ASSERT_NE(card, std::string::npos);
  bytes.replace(card + 10, 20, std::string(10, ' ') + "2147483647");
  const size_t naxis = bytes.find("ZNAXIS2 =");
  ASSERT_NE(naxis, std::string::npos);
  bytes.replace(naxis + 10, 20, std::string(10, ' ') + "2147483647");
  dir.write("in.fit", bytes);
  errors.clear();
  EXPECT_EQ(convertHere(dir, 1 << 20, &errors), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("'" + dir.file("in.fit") + "' extension 1"), std::string::npos)
      << errors[0];
  EXPECT_EQ(std::filesystem::file_size(dir.file("out.fit")), 2880u);
}

TEST(CompressedImages, TilesFoundDamagedWhileWrittenLeaveTheHdusBeforeThem) {
  // Tiles of one row: the first decompress, a later one does not.
  TempDir dir;
  CompressedImageRecipe image;
  image.compression = GZIP_1;
  image.axes = {300, 200};
  for (long i = 0; i < 300 * 200; ++i) image.integers.push_back((i * 7919) % 30000);
  ASSERT_NO_FATAL_FAILURE(writeCompressedFile(dir.file("in.fit"), image));
  std::string bytes = readFile(dir.file("in.fit"));
  const size_t last = bytes.rfind("\x1f\x8b");
  ASSERT_NE(last, std::string::npos);
  for (size_t i = last + 10; i < last + 40; ++i) bytes[i] = static_cast<char>(0xA5);
  dir.write("in.fit", bytes);

  ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError.rfind("ERROR: cannot read input file 'in.fit' extension 1: ", 0),
            0u)
      << result.standardError;
  // The empty primary alone, as cfitsio reads it.
  EXPECT_EQ(std::filesystem::file_size(dir.file("out.fit")), 2880u);
  int status = 0;
  int hdus = 0;
  fitsfile* file = nullptr;
  fits_open_file(&file, dir.file("out.fit").c_str(), READONLY, &status);
  fits_get_num_hdus(file, &hdus, &status);
  fits_close_file(file, &status);
  EXPECT_EQ(status, 0) << cfitsioError(status);
  EXPECT_EQ(hdus, 1);
}

}  // namespace
}  // namespace fitsfloat
