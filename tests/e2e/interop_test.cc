// Outputs of the built program as other FITS software sees them: cfitsio
// reads back the expected floats bit for bit, and fitsverify finds no error.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "cfitsio_images.h"
#include "fits/sample_type.h"
#include "platform/process.h"
#include "program_runner.h"
#include "testing/fits_builder.h"
#include "testing/gzip_data.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

// What readWithCfitsio found in one HDU. An empty error means that each call succeeded; otherwise
// the other fields may be only partly filled, so check error first.
struct FitsImage {
  int bitpix = 0;
  // In FITS order, NAXIS1 first, so {3, 2} is two rows of three pixels and the first axis varies
  // fastest in values.
  std::vector<long> axes;
  std::vector<float> values;
  std::string error;
};

// Opens the path, asks for the type and axes, and reads all pixels as floats, with BSCALE and
// BZERO applied by cfitsio. A plain path gives the primary HDU; cfitsio also takes a suffix such
// as "[1]", which the last test uses to reach an extension.
FitsImage readWithCfitsio(const std::string& path) {
  FitsImage image;
  fitsfile* file = nullptr;
  int status = 0;
  int axisCount = 0;
  long axes[9] = {};
  // The && keeps the image from being looked at after a failed open, when there is no file handle
  // to ask.
  if (fits_open_file(&file, path.c_str(), READONLY, &status) == 0 &&
      fits_get_img_param(file, 9, &image.bitpix, &axisCount, axes, &status) == 0) {
    image.axes.assign(axes, axes + axisCount);
    // An image without axes has no pixels, but an empty product would be 1, hence the special
    // case. An axis of length 0 makes the product 0 by itself.
    long count = axisCount == 0 ? 0 : 1;
    for (int i = 0; i < axisCount; ++i) count *= axes[i];
    image.values.resize(static_cast<size_t>(count));
    float null = 0;  // 0: no null checking, NaNs come back as they are
    int anyNull = 0;
    if (count > 0) {
      fits_read_img(file, TFLOAT, 1, count, &null, image.values.data(), &anyNull, &status);
    }
  }
  // cfitsio leaves a nonzero status alone and its calls return at once on one, so this single
  // check after the whole chain reports the first failure.
  if (status != 0) {
    char text[FLEN_STATUS];
    fits_get_errstatus(status, text);
    image.error = text;
  }
  // The pointer stays null when the open failed. The close gets a status of its own because the
  // error text is already settled and a failed read must still release the file.
  if (file != nullptr) {
    int ignored = 0;
    fits_close_file(file, &ignored);
  }
  return image;
}

// Each case builds its input by hand, without cfitsio, and lists its expected floats as literals.
// cfitsio and fitsverify then judge the output independently of the code that made it.
TEST(Interoperability, OutputsReadBackExactlyAndVerify) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  // Puts SIMPLE in front, as FITS demands it as the first card of a file. The cards come by value,
  // so the insertion changes the lambda's own copy.
  auto header = [](std::vector<std::string> cards) {
    cards.insert(cards.begin(), valueCard("SIMPLE", "T"));
    return headerText(cards);
  };
  // The expected values are BZERO + BSCALE * stored: in "16-bit scaled" the sample 1000 becomes
  // 1000 * 2.5 - 10 = 2490. A sample equal to BLANK becomes NaN instead: with BZERO 32768, 5 gives
  // 32773 but -32768 gives NaN, not 0. Infinities stay infinite under scaling, while -2 * 2.5 + 10
  // gives 5.
  const struct {
    const char* what;
    std::string input;
    std::vector<long> axes;
    std::vector<float> values;
  } kCases[] = {
      {"16-bit with an unsigned offset",
       header({valueCard("BITPIX", "16"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "3"),
               valueCard("NAXIS2", "2"), valueCard("BZERO", "32768")}) +
           paddedToBlock(bigEndian16({-32768, -1, 0, 1, 32767, 100})),
       {3, 2},
       {0, 32767, 32768, 32769, 65535, 32868}},
      {"16-bit scaled",
       header({valueCard("BITPIX", "16"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "2"),
               valueCard("NAXIS2", "2"), valueCard("BSCALE", "2.5"), valueCard("BZERO", "-10")}) +
           paddedToBlock(bigEndian16({0, 4, -4, 1000})),
       {2, 2},
       {-10, 0, -20, 2490}},
      {"16-bit with null pixels",
       header({valueCard("BITPIX", "16"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "2"),
               valueCard("NAXIS2", "2"), valueCard("BZERO", "32768"),
               valueCard("BLANK", "-32768")}) +
           paddedToBlock(bigEndian16({-32768, 5, -32768, 7})),
       {2, 2},
       {kNan, 32773, kNan, 32775}},
      {"a spectrum",
       header({valueCard("BITPIX", "16"), valueCard("NAXIS", "1"), valueCard("NAXIS1", "5")}) +
           paddedToBlock(bigEndian16({1, 2, 3, 4, 5})),
       {5},
       {1, 2, 3, 4, 5}},
      {"a cube",
       header({valueCard("BITPIX", "16"), valueCard("NAXIS", "3"), valueCard("NAXIS1", "2"),
               valueCard("NAXIS2", "2"), valueCard("NAXIS3", "2"), valueCard("BSCALE", "0.5")}) +
           paddedToBlock(bigEndian16({1, 2, 3, 4, 5, 6, 7, 8})),
       {2, 2, 2},
       {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4}},
      {"floats with NaN and infinities",
       header({valueCard("BITPIX", "-32"), valueCard("NAXIS", "2"), valueCard("NAXIS1", "2"),
               valueCard("NAXIS2", "2"), valueCard("BSCALE", "2.5"), valueCard("BZERO", "10")}) +
           paddedToBlock(bigEndian32({kNan, kInf, -kInf, -2})),
       {2, 2},
       {kNan, kInf, -kInf, 5}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that no output or log of an earlier case can be taken for
    // this one's.
    TempDir dir;
    dir.write("in.fit", c.input);
    ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
    // An ASSERT here leaves the whole test, so the cases after a failed run are not tried; the
    // EXPECTs below let the loop go on.
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    FitsImage image = readWithCfitsio(dir.file("out.fit"));
    EXPECT_EQ(image.error, "");
    EXPECT_EQ(image.bitpix, FLOAT_IMG);
    EXPECT_EQ(image.axes, c.axes);
    // Compared as bit patterns because NaN is unequal to itself and -0 equals 0 as floats: plain
    // equality would fail on the null pixels and miss a lost sign.
    EXPECT_EQ(bits(image.values), bits(c.values));
    EXPECT_EQ(fitsverify(dir.file("out.fit")), "");
  }
}

// An image as cfitsio writes it: the type (with the unsigned conventions
// cfitsio writes its BZERO for), scaling cards, and the samples as stored.
struct CfitsioImage {
  int imageType;
  std::vector<long> axes;
  // A case fills either integers or floats. The integers are the stored numbers, before any BZERO:
  // for SBYTE_IMG the stored 255 stands for 255 - 128 = 127.
  std::vector<long long> integers;  // integer types
  std::vector<double> floats;       // float types
  // Left empty for the types with an unsigned or signed convention, whose BZERO comes from the
  // image type itself.
  std::optional<double> bscale;
  std::optional<double> bzero;
  // Compared with stored samples, not scaled ones, as FITS defines BLANK.
  std::optional<long long> blank;
};

// Adds `image` to `file` as its next HDU.
void addCfitsioImage(fitsfile* file, const CfitsioImage& image, int* status) {
  // The HDU has to exist first, because the scaling reset and the writes below act on the file's
  // current HDU. The reset changes how cfitsio converts samples, not the cards in the header.
  // Without it, writing -1 to a ULONG_IMG would have 2147483648 taken from it and fall out of the
  // 32-bit range.
  createImageHdu(file, image.imageType, image.axes, image.bscale, image.bzero, image.blank, status);
  // The samples as stored, not scaled by cfitsio on the way.
  fits_set_bscale(file, 1.0, 0.0, status);
  // cfitsio narrows the 64-bit numbers to the image's own type, so one vector type serves 8 to 64
  // bits. The cast drops const because the parameter is a plain void pointer for data that is only
  // read. With both vectors empty no samples are written.
  if (!image.integers.empty()) {
    fits_write_img(file, TLONGLONG, 1, static_cast<LONGLONG>(image.integers.size()),
                   const_cast<long long*>(image.integers.data()), status);
  } else if (!image.floats.empty()) {
    fits_write_img(file, TDOUBLE, 1, static_cast<LONGLONG>(image.floats.size()),
                   const_cast<double*>(image.floats.data()), status);
  }
}

// Creates a file with this image as its one HDU. Returns cfitsio's error text, or an empty string
// on success, so that a caller can compare the result with "".
std::string writeWithCfitsio(const std::string& path, const CfitsioImage& image) {
  fitsfile* file = nullptr;
  int status = 0;
  // A leading "!" tells cfitsio to replace an existing file; without it the creation would fail on
  // one.
  std::string target = "!" + path;
  fits_create_file(&file, target.c_str(), &status);
  addCfitsioImage(file, image, &status);
  // Closing writes out what is still buffered, so its status counts as much as that of the writes
  // and is looked at afterwards.
  fits_close_file(file, &status);
  char text[FLEN_STATUS] = "";
  if (status != 0) fits_get_errstatus(status, text);
  return text;
}

struct ImageCase {
  const char* what;
  CfitsioImage image;
  // Kept apart from image.bscale and image.bzero, which are empty where cfitsio supplies the
  // cards: for ULONG_IMG image.bzero has no value while bzero here is 0x1p31f. expectedValues uses
  // these two, so a new case must keep them in step with its image.
  float bscale;  // as the header's cards give them
  float bzero;
};

// Images of every type, scaled or not, with null pixels or not.
std::vector<ImageCase> imageCases() {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // 80000 samples for two rows of 40000. As 40000 = 156 * 256 + 64, the second row starts at 64
  // and not at 0, so rows that were mixed up or repeated would show. A row is also far longer than
  // a 2880-byte FITS block.
  std::vector<long long> wide;
  for (int i = 0; i < 80000; ++i) wide.push_back(i % 256);
  // Many samples sit where rounding matters. 16777217 and 16777219 lie halfway between two floats;
  // to nearest even they become 16777216 and 16777220. 1 + 3 * 0x1p-24 is such a tie too and goes
  // to 1 + 0x1p-22. (1LL << 53) + 1 is the first positive integer that a double cannot hold, so a
  // detour through double would lose its last bit. 1e300 and 1e-310 lie outside the range of a
  // float at either end.
  return {
      {"8-bit", {BYTE_IMG, {5}, {0, 1, 127, 128, 255}, {}, {}, {}, {}}, 1, 0},
      {"8-bit scaled, with null pixels",
       {BYTE_IMG, {2, 2}, {0, 3, 255, 200}, {}, 0.5, 10, 255},
       0.5f,
       10},
      {"8-bit signed by convention (BZERO -128)",
       {SBYTE_IMG, {4}, {0, 127, 128, 255}, {}, {}, {}, {}},
       1,
       -128},
      {"a 40000 x 2 image of 8 bits", {BYTE_IMG, {40000, 2}, wide, {}, {}, {}, {}}, 1, 0},
      {"32-bit",
       {LONG_IMG, {6}, {INT32_MIN, -1, 0, 16777217, 16777219, INT32_MAX}, {}, {}, {}, {}},
       1,
       0},
      {"32-bit scaled, with null pixels",
       {LONG_IMG, {4}, {INT32_MIN, -7, 123456789, INT32_MAX}, {}, 2.5, -3, INT32_MIN},
       2.5f,
       -3},
      {"32-bit unsigned by convention (BZERO 2147483648)",
       {ULONG_IMG, {4}, {INT32_MIN, -1, 0, INT32_MAX}, {}, {}, {}, {}},
       1,
       0x1p31f},
      {"64-bit",
       {LONGLONG_IMG, {5}, {INT64_MIN, -1, 0, (1LL << 53) + 1, INT64_MAX}, {}, {}, {}, {}},
       1,
       0},
      {"64-bit scaled, with null pixels",
       {LONGLONG_IMG, {4}, {-999999, 5, (1LL << 62) + 12345, INT64_MIN}, {}, 1e-3, 5, -999999},
       1e-3f,
       5},
      {"64-bit with the lowest sample as the null value",
       {LONGLONG_IMG, {3}, {INT64_MIN, INT64_MIN + 1, 0}, {}, {}, {}, INT64_MIN},
       1,
       0},
      {"64-bit unsigned by convention (BZERO 9223372036854775808)",
       {ULONGLONG_IMG, {4}, {INT64_MIN, -1, 0, INT64_MAX}, {}, {}, {}, {}},
       1,
       0x1p63f},
      {"doubles",
       {DOUBLE_IMG,
        {8},
        {},
        {-2.5, -0.0, 1e300, 1e-310, kNan, -kInf, 1 + 3 * 0x1p-24, 0.1},
        {},
        {},
        {}},
       1,
       0},
      {"doubles scaled",
       {DOUBLE_IMG, {4}, {}, {-2.5, 1e-40, kInf, 123456.789}, 2.5, 10, {}},
       2.5f,
       10},
  };
}

// The values the program makes of an image case, by the rule.
std::vector<float> expectedValues(const ImageCase& c) {
  // One of the two loops runs over an empty vector, so the results keep the order of the stored
  // samples.
  std::vector<float> want;
  for (long long sample : c.image.integers) {
    // long double, where it has a 64-bit significand as on x86, holds each 64-bit sample exactly;
    // a cast to double would already round (1LL << 53) + 1. BLANK is passed along because it is
    // matched against the stored sample.
    want.push_back(byTheRule(static_cast<long double>(sample), c.bscale, c.bzero, c.image.blank));
  }
  for (double sample : c.image.floats) {
    // BLANK applies to integer images alone in FITS; floating-point images mark null pixels with
    // NaN, so none is passed.
    want.push_back(byTheRule(sample, c.bscale, c.bzero, std::nullopt));
  }
  return want;
}

TEST(Interoperability, ImagesOfEveryTypeWrittenByCfitsioConvertExactly) {
  // Set before expectedValues does its arithmetic, which happens in this process and not in the
  // program under test.
  setFloatingPointEnvironment();
  for (const auto& c : imageCases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // A failure of cfitsio's writing stops the test here, so it is not mistaken for a failed
    // conversion.
    ASSERT_EQ(writeWithCfitsio(dir.file("in.fit"), c.image), "");
    ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const std::vector<float> want = expectedValues(c);
    FitsImage image = readWithCfitsio(dir.file("out.fit"));
    EXPECT_EQ(image.error, "");
    EXPECT_EQ(image.bitpix, FLOAT_IMG);
    EXPECT_EQ(image.axes, c.image.axes);
    EXPECT_EQ(bits(image.values), bits(want));
    EXPECT_EQ(fitsverify(dir.file("out.fit")), "");
  }
}

TEST(Interoperability, RandomGroupsAreRefused) {
  // Two groups of two parameters and a 3 x 1 array each, written by cfitsio:
  // NAXIS1 = 0 says that no image follows.
  TempDir dir;
  fitsfile* file = nullptr;
  int status = 0;
  std::string target = "!" + dir.file("in.fit");
  // The leading 0 is the mark of random groups; 3 and 1 are the dimensions of each group's array.
  long axes[] = {0, 3, 1};
  // Two groups of 2 parameters and 3 pixels each: 2 * (2 + 3) = 10 floats.
  float data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  fits_create_file(&file, target.c_str(), &status);
  // The arguments after the axes are the parameters per group (PCOUNT 2), the number of groups
  // (GCOUNT 2) and the flag that permits extensions.
  fits_write_grphdr(file, 1, FLOAT_IMG, 3, axes, 2, 2, 1, &status);
  fits_write_grppar_flt(file, 1, 1, 10, data, &status);
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0);
  ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "ERROR: input file 'in.fit' holds random groups, not an image\n");
  // Opened in binary mode so that the "\r\n" line ends searched for below arrive unchanged.
  std::ifstream log(dir.file("FITS-LOG.txt"), std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them this line would
  // declare a function named text.
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The refusal comes before any data are reported as read, so the log must not have this line.
  EXPECT_EQ(text.find("data strings read"), std::string::npos);
  // Matched as one piece, which also fixes the order: the error comes directly after the padding
  // count, and that count is 0.
  EXPECT_NE(text.find("\r\nNumber of NUL bytes added to end of data (padding) =  0 \r\nERROR: "),
            std::string::npos);
  // A refused input must leave no output file behind, not even an empty one.
  EXPECT_FALSE(std::ifstream(dir.file("out.fit")).good());
}

// Where cfitsio finds each HDU of a file, as 0-based offsets of its header
// and its end.
std::vector<std::pair<LONGLONG, LONGLONG>> hduPlaces(fitsfile* file, int* status) {
  // Each pair is a half-open range: the end is the offset just past the HDU's last block, so end
  // minus header is its size. The walk leaves the file at its last HDU, and callers must move
  // before they read another. After a failure the list is short or its last pair is unset, so
  // check the status before using it.
  std::vector<std::pair<LONGLONG, LONGLONG>> places;
  int count = 0;
  fits_get_num_hdus(file, &count, status);
  for (int hdu = 1; hdu <= count && *status == 0; ++hdu) {
    LONGLONG header = 0, data = 0, end = 0;
    fits_movabs_hdu(file, hdu, nullptr, status);
    fits_get_hduaddrll(file, &header, &data, &end, status);
    places.emplace_back(header, end);
  }
  return places;
}

// A file that cannot be opened reads as an empty string. Two missing files would therefore compare
// equal, which is why the tests assert the exit code before they compare outputs.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Interoperability, EveryHduOfAFileWithExtensionsIsCarriedOver) {
  setFloatingPointEnvironment();
  TempDir dir;
  // The same list serves to write the extensions and, further down, to work out the expected
  // values by index.
  const std::vector<ImageCase> images = imageCases();
  int status = 0;
  fitsfile* file = nullptr;
  fits_create_file(&file, ("!" + dir.file("in.fit")).c_str(), &status);
  // An empty primary, the images as extensions, then tables.
  fits_create_img(file, SHORT_IMG, 0, nullptr, &status);
  // Each call appends one HDU, so images[i] becomes HDU i + 2, counted from 1 with the empty
  // primary as HDU 1.
  for (const ImageCase& c : images) addCfitsioImage(file, c.image, &status);
  addBinaryTable(file, &status);
  // cfitsio declares these parameters as pointers to non-const char, hence the casts on the
  // literals.
  char* asciiTypes[] = {const_cast<char*>("NAME"), const_cast<char*>("FLUX")};
  char* asciiForms[] = {const_cast<char*>("A8"), const_cast<char*>("F12.4")};
  // Created with 0 rows; cfitsio extends the table as the two columns are written.
  fits_create_tbl(file, ASCII_TBL, 0, 2, asciiTypes, asciiForms, nullptr, "STARS", &status);
  const char* names[] = {"alpha", "beta"};
  double flux[] = {1.5, 1e3};
  fits_write_col(file, TSTRING, 1, 1, 1, 2, const_cast<char**>(names), &status);
  fits_write_col(file, TDOUBLE, 2, 1, 1, 2, flux, &status);
  // A tile-compressed image, converted into the image it holds.
  const CompressedImageRecipe compressed = smallRiceImage();
  addCompressedImage(file, compressed, &status);
  // The places are taken before the checksum cards go in, so those cards must fit into the header
  // blocks that are already there. A header that grew by a block would shift the HDUs after it,
  // and the table comparison below would cut the wrong bytes.
  const std::vector<std::pair<LONGLONG, LONGLONG>> inPlaces = hduPlaces(file, &status);
  for (int hdu = 1; hdu <= static_cast<int>(inPlaces.size()); ++hdu) {
    fits_movabs_hdu(file, hdu, nullptr, &status);
    fits_write_chksum(file, &status);
  }
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0);
  const size_t kTables = 2;
  // The primary, the images, the binary and the ASCII table, and the compressed image. With 13
  // images that is 17 HDUs: the tables are 15 and 16, the compressed image 17.
  ASSERT_EQ(inPlaces.size(), 1 + images.size() + kTables + 1);

  ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(fitsverify(dir.file("out.fit")), "");

  const std::string input = readFile(dir.file("in.fit"));
  const std::string output = readFile(dir.file("out.fit"));
  fits_open_file(&file, dir.file("out.fit").c_str(), READONLY, &status);
  const std::vector<std::pair<LONGLONG, LONGLONG>> outPlaces = hduPlaces(file, &status);
  ASSERT_EQ(outPlaces.size(), inPlaces.size());
  for (int hdu = 1; hdu <= static_cast<int>(outPlaces.size()); ++hdu) {
    SCOPED_TRACE("HDU " + std::to_string(hdu));
    fits_movabs_hdu(file, hdu, nullptr, &status);
    int dataOk = 0, hduOk = 0;
    // cfitsio sets each result to 1 for a matching sum, 0 for an absent card and -1 for a wrong
    // sum, so the comparisons below tell a dropped sum from a stale one.
    fits_verify_chksum(file, &dataOk, &hduOk, &status);
    // The sums of the compressed image's table are not the image's: they go
    // with the table (0: no sums).
    const int summed = hdu == static_cast<int>(outPlaces.size()) ? 0 : 1;
    EXPECT_EQ(dataOk, summed);
    EXPECT_EQ(hduOk, summed);
    // For HDU 1 this wraps round to a huge number, so the branch below tests hdu >= 2 before it
    // uses the index. HDU 2 gives 0; HDU 15, the first table, gives 13, which equals images.size()
    // and so falls through to the tables.
    const auto index = static_cast<size_t>(hdu - 2);
    if (hdu == static_cast<int>(outPlaces.size())) {
      SCOPED_TRACE("the tile-compressed image");
      int bitpix = 0;
      fits_get_img_type(file, &bitpix, &status);
      EXPECT_EQ(bitpix, FLOAT_IMG);
      // cfitsio presents a tile-compressed table as an image too, so the type alone would not show
      // that the output really holds a plain one.
      EXPECT_FALSE(fits_is_compressed_image(file, &status));
      std::vector<float> values(compressed.integers.size());
      float null = 0;
      int anyNull = 0;
      fits_read_img(file, TFLOAT, 1, static_cast<LONGLONG>(values.size()), &null, values.data(),
                    &anyNull, &status);
      // Plain equality is enough here as long as the recipe's integers are unscaled and small
      // enough for a float to hold exactly.
      EXPECT_EQ(values, std::vector<float>(compressed.integers.begin(), compressed.integers.end()));
    } else if (hdu >= 2 && index < images.size()) {
      SCOPED_TRACE(images[index].what);
      int bitpix = 0;
      fits_get_img_type(file, &bitpix, &status);
      EXPECT_EQ(bitpix, FLOAT_IMG);
      const std::vector<float> want = expectedValues(images[index]);
      std::vector<float> values(want.size());
      float null = 0;
      int anyNull = 0;
      fits_read_img(file, TFLOAT, 1, static_cast<LONGLONG>(values.size()), &null, values.data(),
                    &anyNull, &status);
      EXPECT_EQ(bits(values), bits(want));
    } else if (hdu > 1) {
      // Tables, byte for byte.
      const auto [inStart, inEnd] = inPlaces[static_cast<size_t>(hdu - 1)];
      // hduPlaces counts from the primary, so the entry is hdu - 1, while the image index above is
      // hdu - 2.
      const auto [outStart, outEnd] = outPlaces[static_cast<size_t>(hdu - 1)];
      EXPECT_EQ(
          output.substr(static_cast<size_t>(outStart), static_cast<size_t>(outEnd - outStart)),
          input.substr(static_cast<size_t>(inStart), static_cast<size_t>(inEnd - inStart)));
    }
  }
  fits_close_file(file, &status);
  EXPECT_EQ(status, 0);
  // The end of the last HDU must be the end of the file: no stray bytes may follow it.
  EXPECT_EQ(output.size(), static_cast<size_t>(outPlaces.back().second));
}

// Keywords that begin with END (ENDIAN, as astrometric index files have,
// ENDTIME, END_OBS) are keywords like any other: a header holding them in an
// earlier block than its END card is read whole, the primary's and the
// table's alike.
TEST(Interoperability, KeywordsThatBeginWithEndDoNotEndTheHeader) {
  setFloatingPointEnvironment();
  TempDir dir;
  int status = 0;
  fitsfile* file = nullptr;
  fits_create_file(&file, ("!" + dir.file("in.fit")).c_str(), &status);
  const std::vector<long> axes = {3, 2};
  createImageHdu(file, SHORT_IMG, axes, 2.0, 1.0, std::nullopt, &status);
  // Written before the filler cards, so that ENDIAN and ENDTIME land in the first header block. A
  // reader that took them for END would stop a block too early and read header text as pixels.
  fits_write_key_str(file, "ENDIAN", "04:03:02:01", "byte order", &status);
  fits_write_key_dbl(file, "ENDTIME", 59000.5, 6, "end of exposure", &status);
  // Enough cards that the END card goes into the second block.
  for (int i = 0; i < 40; ++i) fits_write_history(file, "filler", &status);
  short samples[] = {1, -2, 3, 32767, -32768, 0};
  fits_set_bscale(file, 1.0, 0.0, &status);  // the samples as stored
  fits_write_img(file, TSHORT, 1, 6, samples, &status);
  addBinaryTable(file, &status);
  fits_write_key_str(file, "END_OBS", "2026-01-01", "", &status);
  // A header block holds 2880 / 80 = 36 cards, so 40 fillers push END out of the block that
  // END_OBS is in.
  for (int i = 0; i < 40; ++i) fits_write_history(file, "filler", &status);
  const std::vector<std::pair<LONGLONG, LONGLONG>> inPlaces = hduPlaces(file, &status);
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(inPlaces.size(), 2u);
  // Makes sure that the input has the shape the test needs. The six 16-bit samples take 12 bytes,
  // padded to one block, so the table starts at 8640.
  ASSERT_EQ(inPlaces[1].first, 2 * 2880 + 2880);  // two header blocks, one of data

  ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(fitsverify(dir.file("out.fit")), "");
  fits_open_file(&file, dir.file("out.fit").c_str(), READONLY, &status);
  const std::vector<std::pair<LONGLONG, LONGLONG>> outPlaces = hduPlaces(file, &status);
  std::vector<float> values(6);
  float null = 0;
  int anyNull = 0;
  // hduPlaces left the file at the table, so the read has to go back to the primary first.
  fits_movabs_hdu(file, 1, nullptr, &status);
  fits_read_img(file, TFLOAT, 1, 6, &null, values.data(), &anyNull, &status);
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0);
  std::vector<float> want;
  // With BSCALE 2 and BZERO 1 the samples 1, -2 and 32767 become 3, -3 and 65535.
  for (short sample : samples) want.push_back(byTheRule(sample, 2.0f, 1.0f, std::nullopt));
  EXPECT_EQ(bits(values), bits(want));
  ASSERT_EQ(outPlaces.size(), 2u);
  const std::string input = readFile(dir.file("in.fit"));
  const std::string output = readFile(dir.file("out.fit"));
  const auto [inStart, inEnd] = inPlaces[1];
  const auto [outStart, outEnd] = outPlaces[1];
  // Taken from the table's start to the end of the file, so bytes after the table would fail the
  // comparison too.
  EXPECT_EQ(output.substr(static_cast<size_t>(outStart)),
            input.substr(static_cast<size_t>(inStart), static_cast<size_t>(inEnd - inStart)));
}

TEST(Interoperability, AGzipFileCfitsioWroteConvertsAsTheFileItHolds) {
  setFloatingPointEnvironment();
  TempDir dir;
  // cfitsio compresses a file whose name ends in .gz as it closes it. The
  // plain file is what it holds: written twice, the checksum cards' times
  // could differ.
  {
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_file(&file, ("!" + dir.file("in.fit.gz")).c_str(), &status);
    long axes[] = {640, 480};
    std::vector<unsigned short> samples(640 * 480);
    // The cast wraps at 65536, so the samples run through the 16-bit range again and again: i =
    // 9363 gives 65541, stored as 5.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<unsigned short>(i * 7);
    fits_create_img(file, USHORT_IMG, 2, axes, &status);
    fits_write_img(file, TUSHORT, 1, static_cast<LONGLONG>(samples.size()), samples.data(),
                   &status);
    // The sums are those of the current HDU, so they are written after its data and before the
    // next HDU is created.
    fits_write_chksum(file, &status);
    long extensionAxes[] = {100, 50};
    std::vector<int> values(100 * 50);
    // Runs from -99999 to 4999 * 4999 - 99999 = 24890002. That is beyond 2^24, where floats no
    // longer hold each integer, so part of the extension has to be rounded.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i * i) - 99999;
    fits_create_img(file, LONG_IMG, 2, extensionAxes, &status);
    fits_write_img(file, TINT, 1, static_cast<LONGLONG>(values.size()), values.data(), &status);
    fits_write_chksum(file, &status);
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0);
  }
  const std::string gzipFile = readFile(dir.file("in.fit.gz"));
  // The two bytes that begin a gzip file. They show that cfitsio did compress, without which the
  // second run would merely repeat the plain case.
  ASSERT_TRUE(gzipFile.starts_with("\x1f\x8b"));
  dir.write("in.fit", gunzipped(gzipFile));

  ProgramResult plain = runProgram(dir.path(), "in.fit\nout.fit\n");
  ASSERT_EQ(plain.exitCode, 0) << plain.standardError;
  ProgramResult compressed = runProgram(dir.path(), "in.fit.gz\noutgz.fit\n");
  ASSERT_EQ(compressed.exitCode, 0) << compressed.standardError;
  // The comparison is inside EXPECT_TRUE so that a mismatch does not print two binary files of
  // more than a megabyte each.
  EXPECT_TRUE(readFile(dir.file("outgz.fit")) == readFile(dir.file("out.fit")));
  EXPECT_EQ(fitsverify(dir.file("outgz.fit")), "");
  // cfitsio's own reading of the compressed input, scaled to floats.
  const FitsImage want = readWithCfitsio(dir.file("in.fit.gz"));
  // Both paths name no HDU, so this compares the primary images. The extension is covered by the
  // comparison of the two whole outputs above.
  const FitsImage got = readWithCfitsio(dir.file("outgz.fit"));
  ASSERT_EQ(want.error, "");
  ASSERT_EQ(got.error, "");
  EXPECT_EQ(got.bitpix, FLOAT_IMG);
  EXPECT_EQ(got.axes, want.axes);
  EXPECT_EQ(bits(got.values), bits(want.values));
}

// `count` integers of `bits` bits spread over the whole range of their type
// (8 bits unsigned, the others signed), as stored.
std::vector<long long> spreadIntegers(long count, int bits) {
  // Multiplying by a large odd constant modulo 2^64 scatters successive i, and the top bits are
  // kept. For i = 1 and 8 bits that is 0x9E = 158. For 16 bits it is 0x9E37 = 40503; shifting it
  // up to bit 63 and back down copies the sign bit, which gives 40503 - 65536 = -25033. The width
  // must be from 1 to 64, as a shift by 64 is undefined.
  std::vector<long long> samples;
  for (long i = 0; i < count; ++i) {
    const uint64_t top = (static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15u) >> (64 - bits);
    samples.push_back(bits == 8 ? static_cast<long long>(top)
                                : static_cast<long long>(top << (64 - bits)) >> (64 - bits));
  }
  return samples;
}

// `count` values with NaN, the infinities and -0 among them. All singles
// when `singles`, one of them subnormal; else doubles that no single holds,
// one of them beyond the singles' range.
std::vector<double> spreadFloats(long count, bool singles) {
  // The values run evenly from negative to positive around the middle index, where the value is
  // 0.1. The first five are then overwritten, so count must be at least 5.
  std::vector<double> samples;
  for (long i = 0; i < count; ++i) {
    const double value = static_cast<double>(i - count / 2) * 1234.567 + 0.1;
    samples.push_back(singles ? static_cast<float>(value) : value);
  }
  samples[0] = std::numeric_limits<double>::quiet_NaN();
  samples[1] = std::numeric_limits<double>::infinity();
  samples[2] = -std::numeric_limits<double>::infinity();
  samples[3] = -0.0;
  samples[4] = singles ? 1e-40 : 1e300;
  return samples;
}

// The type of each HDU of `file`, in their order.
std::vector<int> hduTypes(fitsfile* file, int* status) {
  // Like hduPlaces, this leaves the file at its last HDU and stops at the first failure, so the
  // list may be short.
  std::vector<int> types;
  int count = 0;
  fits_get_num_hdus(file, &count, status);
  for (int hdu = 1; hdu <= count && *status == 0; ++hdu) {
    int type = 0;
    fits_movabs_hdu(file, hdu, &type, status);
    types.push_back(type);
  }
  return types;
}

// Every HDU after a primary image is found where the input's primary ends,
// whatever room the converted primary takes: of the six sample types only
// 32-bit integers and singles keep their blocks as floats. Each file is given
// plain and gzip-compressed.
TEST(Interoperability, ExtensionsAfterAPrimaryImageAreAllCarriedOver) {
  setFloatingPointEnvironment();
  const std::vector<long> axes = {97, 31};  // the data end inside a block
  // 97 * 31 = 3007 samples fill 2 data blocks at 8 bits, 3 at 16, 5 at 32 and 9 at 64. The float
  // output takes 5, so what follows moves back, stays or moves forward depending on the type.
  const long count = axes[0] * axes[1];
  std::vector<long long> shorts = spreadIntegers(count, 16);
  // -7 is the BLANK of the scaled 16-bit case; the last pixel is null as well, so the end of the
  // data is covered. The unsigned case at the end of the list has no BLANK, and there -7 is an
  // ordinary sample, 32768 - 7 = 32761.
  shorts[5] = shorts[count - 1] = -7;
  std::vector<long long> longs = spreadIntegers(count, 64);
  longs[7] = -999999;
  const struct {
    ImageCase primary;    // and, if `imageExtension`, the IMAGE extension too
    bool imageExtension;  // between the primary and the binary table
    bool sums;            // CHECKSUM and DATASUM in every HDU
  } kCases[] = {
      // Four times the blocks as floats.
      {{"8-bit", {BYTE_IMG, axes, spreadIntegers(count, 8), {}, {}, {}, {}}, 1, 0}, true, false},
      // Twice the blocks.
      {{"16-bit scaled, with null pixels", {SHORT_IMG, axes, shorts, {}, 2.5, -3, -7}, 2.5f, -3},
       true,
       false},
      // As many blocks: the extensions stay where they were.
      {{"32-bit unsigned by convention (BZERO 2147483648)",
        {ULONG_IMG, axes, spreadIntegers(count, 32), {}, {}, {}, {}},
        1,
        0x1p31f},
       true,
       false},
      // Half the blocks.
      {{"64-bit scaled, with null pixels",
        {LONGLONG_IMG, axes, longs, {}, 1e-3, 5, -999999},
        1e-3f,
        5},
       true,
       false},
      // As many blocks.
      {{"singles scaled", {FLOAT_IMG, axes, {}, spreadFloats(count, true), 2.5, 10, {}}, 2.5f, 10},
       true,
       false},
      // Half the blocks.
      {{"doubles", {DOUBLE_IMG, axes, {}, spreadFloats(count, false), {}, {}, {}}, 1, 0},
       true,
       false},
      // Twice the blocks, the primary's sums made again, the table's kept.
      {{"16-bit unsigned by convention (BZERO 32768), with sums, then the table alone",
        {USHORT_IMG, axes, shorts, {}, {}, {}, {}},
        1,
        32768},
       false,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.primary.what);
    TempDir dir;
    // cfitsio compresses the file as it closes it; the plain input is what
    // the compressed one holds.
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_file(&file, ("!" + dir.file("in.fit.gz")).c_str(), &status);
    addCfitsioImage(file, c.primary.image, &status);
    if (c.imageExtension) addCfitsioImage(file, c.primary.image, &status);
    addBinaryTable(file, &status);
    int hdus = 0;
    fits_get_num_hdus(file, &hdus, &status);
    // Without sums the condition is false at once and no HDU is touched.
    for (int hdu = 1; c.sums && hdu <= hdus; ++hdu) {
      fits_movabs_hdu(file, hdu, nullptr, &status);
      fits_write_chksum(file, &status);
    }
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0) << cfitsioError(status);
    const std::string gzipFile = dir.read("in.fit.gz");
    ASSERT_TRUE(gzipFile.starts_with("\x1f\x8b"));
    const std::string input = gunzipped(gzipFile);
    dir.write("in.fit", input);
    // The offsets are taken from the plain copy, as they have to index the uncompressed bytes in
    // input. They serve for both runs below.
    fits_open_file(&file, dir.file("in.fit").c_str(), READONLY, &status);
    const std::vector<int> inTypes = hduTypes(file, &status);
    const std::vector<std::pair<LONGLONG, LONGLONG>> inPlaces = hduPlaces(file, &status);
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0) << cfitsioError(status);
    ASSERT_EQ(inTypes.size(), c.imageExtension ? 3u : 2u);
    const std::vector<float> want = expectedValues(c.primary);

    // A lambda, so that a run that fails stops only its own checks.
    auto check = [&](const std::string& inName, const std::string& outName) {
      const std::string outPath = dir.file(outName);
      ProgramResult result = runProgram(dir.path(), inName + "\n" + outName + "\n");
      ASSERT_EQ(result.exitCode, 0) << result.standardError;
      EXPECT_EQ(result.standardError, "");
      EXPECT_EQ(fitsverify(outPath), "");
      const std::string output = dir.read(outName);
      // file and status are the loop's own variables, captured by reference. cfitsio skips its
      // work on a nonzero status, so a failure in one run would carry over into the next.
      fits_open_file(&file, outPath.c_str(), READONLY, &status);
      const std::vector<int> outTypes = hduTypes(file, &status);
      const std::vector<std::pair<LONGLONG, LONGLONG>> outPlaces = hduPlaces(file, &status);
      ASSERT_EQ(outTypes, inTypes) << cfitsioError(status);
      EXPECT_EQ(static_cast<size_t>(outPlaces.back().second), output.size());
      for (int hdu = 1; hdu <= static_cast<int>(outPlaces.size()); ++hdu) {
        SCOPED_TRACE("HDU " + std::to_string(hdu));
        const auto index = static_cast<size_t>(hdu - 1);
        fits_movabs_hdu(file, hdu, nullptr, &status);
        int dataOk = 0, hduOk = 0;
        fits_verify_chksum(file, &dataOk, &hduOk, &status);
        EXPECT_EQ(dataOk, c.sums ? 1 : 0);
        EXPECT_EQ(hduOk, c.sums ? 1 : 0);
        if (inTypes[index] == IMAGE_HDU) {
          // The number in brackets counts from 0 for the primary, hence hdu - 1. The image is
          // opened through a second handle, so the position of file does not change.
          const FitsImage image = readWithCfitsio(outPath + "[" + std::to_string(hdu - 1) + "]");
          EXPECT_EQ(image.error, "");
          EXPECT_EQ(image.bitpix, FLOAT_IMG);
          EXPECT_EQ(image.axes, axes);
          EXPECT_EQ(bits(image.values), bits(want));
        } else {
          // The table may have moved within the file, so each side is cut at its own offsets, and
          // the bytes must still be the same.
          const auto [inStart, inEnd] = inPlaces[index];
          const auto [outStart, outEnd] = outPlaces[index];
          EXPECT_EQ(
              output.substr(static_cast<size_t>(outStart), static_cast<size_t>(outEnd - outStart)),
              input.substr(static_cast<size_t>(inStart), static_cast<size_t>(inEnd - inStart)));
        }
      }
      fits_close_file(file, &status);
      EXPECT_EQ(status, 0) << cfitsioError(status);
    };
    // Both names lead to the same expectations, since the compressed input unpacks to the plain
    // one. The separate output names keep the second run from meeting the first one's file.
    for (const auto& [inName, outName] :
         {std::pair{"in.fit", "out.fit"}, {"in.fit.gz", "outgz.fit"}}) {
      SCOPED_TRACE(inName);
      check(inName, outName);
    }
  }
}

}  // namespace
}  // namespace fitsfloat
