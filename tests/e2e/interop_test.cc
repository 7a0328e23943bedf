// Outputs of the built program as other FITS software sees them: cfitsio
// reads back the expected floats bit for bit, and fitsverify finds no error.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "program_runner.h"
#include "testing/fits_builder.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

struct FitsImage {
  int bitpix = 0;
  std::vector<long> axes;
  std::vector<float> values;
  std::string error;
};

FitsImage readWithCfitsio(const std::string& path) {
  FitsImage image;
  fitsfile* file = nullptr;
  int status = 0;
  int axisCount = 0;
  long axes[9] = {};
  if (fits_open_file(&file, path.c_str(), READONLY, &status) == 0 &&
      fits_get_img_param(file, 9, &image.bitpix, &axisCount, axes, &status) == 0) {
    image.axes.assign(axes, axes + axisCount);
    long count = axisCount == 0 ? 0 : 1;
    for (int i = 0; i < axisCount; ++i) count *= axes[i];
    image.values.resize(static_cast<size_t>(count));
    float null = 0;  // 0: no null checking, NaNs come back as they are
    int anyNull = 0;
    if (count > 0) {
      fits_read_img(file, TFLOAT, 1, count, &null, image.values.data(), &anyNull, &status);
    }
  }
  if (status != 0) {
    char text[FLEN_STATUS];
    fits_get_errstatus(status, text);
    image.error = text;
  }
  if (file != nullptr) {
    int ignored = 0;
    fits_close_file(file, &ignored);
  }
  return image;
}

std::string fitsverify(const std::string& path) {
  std::string command = "fitsverify -q '" + path + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  int status = ::pclose(pipe);
  return status == 0 ? "" : output;
}

std::vector<uint32_t> bits(const std::vector<float>& values) {
  std::vector<uint32_t> result;
  for (float value : values) result.push_back(std::bit_cast<uint32_t>(value));
  return result;
}

TEST(Interoperability, OutputsReadBackExactlyAndVerify) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  auto header = [](std::vector<std::string> cards) {
    cards.insert(cards.begin(), valueCard("SIMPLE", "T"));
    return headerText(cards);
  };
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
    TempDir dir;
    dir.write("in.fit", c.input);
    ProgramResult result = runProgram(dir.path(), "in.fit\nout.fit\n");
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    FitsImage image = readWithCfitsio(dir.file("out.fit"));
    EXPECT_EQ(image.error, "");
    EXPECT_EQ(image.bitpix, FLOAT_IMG);
    EXPECT_EQ(image.axes, c.axes);
    EXPECT_EQ(bits(image.values), bits(c.values));
    EXPECT_EQ(fitsverify(dir.file("out.fit")), "");
  }
}

}  // namespace
}  // namespace fitsfloat
