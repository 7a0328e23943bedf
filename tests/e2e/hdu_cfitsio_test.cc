// The sizes and checksums of HDUs as this program computes them, against
// cfitsio on files that cfitsio wrote: where each HDU's data end, what its
// DATASUM and CHECKSUM cards hold, and that cfitsio accepts sums we wrote.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cfitsio_images.h"
#include "fits/checksum.h"
#include "header/data_size.h"
#include "header/fits_header.h"
#include "header/header_info.h"
#include "platform/platform.h"
#include "testing/fits_builder.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

// A file of every kind of HDU a file may carry, written by cfitsio, each HDU
// with its CHECKSUM and DATASUM cards.
void writeManyKinds(const std::string& path) {
  int status = 0;
  fitsfile* file = nullptr;
  fits_create_file(&file, ("!" + path).c_str(), &status);
  // The primary: a 16-bit image whose data do not fill their last block.
  long primaryAxes[] = {37, 23};
  std::vector<short> shorts(37 * 23);
  for (size_t i = 0; i < shorts.size(); ++i) shorts[i] = static_cast<short>(i * 7919);
  fits_create_img(file, SHORT_IMG, 2, primaryAxes, &status);
  fits_write_img(file, TSHORT, 1, static_cast<LONGLONG>(shorts.size()), shorts.data(), &status);
  // A cube of floats.
  long cubeAxes[] = {10, 7, 3};
  std::vector<float> floats(210);
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i) * -1.25f;
  fits_create_img(file, FLOAT_IMG, 3, cubeAxes, &status);
  fits_write_img(file, TFLOAT, 1, 210, floats.data(), &status);
  // A binary table with a variable-length column, whose heap makes PCOUNT.
  char* binaryTypes[] = {const_cast<char*>("ID"), const_cast<char*>("SAMPLES")};
  char* binaryForms[] = {const_cast<char*>("1J"), const_cast<char*>("1PJ")};
  fits_create_tbl(file, BINARY_TBL, 0, 2, binaryTypes, binaryForms, nullptr, "EVENTS", &status);
  std::vector<int> ids = {1, 2, 3, 4, 5};
  fits_write_col(file, TINT, 1, 1, 1, 5, ids.data(), &status);
  std::vector<int> samples(100);
  for (int row = 1; row <= 5; ++row) {
    for (int i = 0; i < 20 * row; ++i) samples[static_cast<size_t>(i % 100)] = row * i;
    fits_write_col(file, TINT, 2, row, 1, 20 * row > 100 ? 100 : 20 * row, samples.data(), &status);
  }
  // An ASCII table.
  char* asciiTypes[] = {const_cast<char*>("NAME"), const_cast<char*>("FLUX")};
  char* asciiForms[] = {const_cast<char*>("A8"), const_cast<char*>("F12.4")};
  fits_create_tbl(file, ASCII_TBL, 0, 2, asciiTypes, asciiForms, nullptr, "STARS", &status);
  double flux[] = {1.5, 2.25, 1e3};
  const char* names[] = {"alpha", "beta", "gamma"};
  fits_write_col(file, TSTRING, 1, 1, 1, 3, const_cast<char**>(names), &status);
  fits_write_col(file, TDOUBLE, 2, 1, 1, 3, flux, &status);
  // A tile-compressed image, stored as a binary table.
  addCompressedImage(file, smallRiceImage(), &status);

  int count = 0;
  fits_get_num_hdus(file, &count, &status);
  for (int hdu = 1; hdu <= count; ++hdu) {
    fits_movabs_hdu(file, hdu, nullptr, &status);
    fits_write_chksum(file, &status);
  }
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0) << cfitsioError(status);
}

// Where cfitsio finds an HDU: its header, data and end, as 0-based offsets.
struct HduPlace {
  LONGLONG header = 0, data = 0, end = 0;
};

std::vector<HduPlace> cfitsioPlaces(const std::string& path) {
  std::vector<HduPlace> places;
  int status = 0;
  fitsfile* file = nullptr;
  int count = 0;
  fits_open_file(&file, path.c_str(), READONLY, &status);
  fits_get_num_hdus(file, &count, &status);
  for (int hdu = 1; hdu <= count && status == 0; ++hdu) {
    HduPlace place;
    fits_movabs_hdu(file, hdu, nullptr, &status);
    fits_get_hduaddrll(file, &place.header, &place.data, &place.end, &status);
    places.push_back(place);
  }
  fits_close_file(file, &status);
  EXPECT_EQ(status, 0) << cfitsioError(status);
  return places;
}

class HduCfitsioTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("many.fits");
    writeManyKinds(path_);
    places_ = cfitsioPlaces(path_);
    ASSERT_EQ(places_.size(), 5u);
    bytes_ = dir_.read("many.fits");
  }

  FitsHeader headerAt(const HduPlace& place) {
    std::unique_ptr<Files> files = makeFiles();
    std::unique_ptr<File> input;
    EXPECT_TRUE(files->open(path_, Files::Mode::kReadExisting, &input).ok());
    FitsHeader header;
    EXPECT_TRUE(readFitsHeader(*input, static_cast<uint64_t>(place.header), &header).ok());
    return header;
  }

  // The value of a string card of the header, without quotes or blanks.
  static std::string stringValue(const FitsHeader& header, std::string_view keyword) {
    const int64_t card = findExactKeywordCard(header, keyword);
    if (card == 0) return "";
    std::string_view text = cardText(header, card).substr(11);
    text = text.substr(0, text.find('\''));
    return std::string(text.substr(0, text.find_last_not_of(' ') + 1));
  }

  static uint32_t sumOf(std::string_view bytes) {
    OnesComplementSum sum;
    sum.add(bytes);
    return sum.value();
  }

  TempDir dir_;
  std::string path_;
  std::vector<HduPlace> places_;
  std::string bytes_;
};

TEST_F(HduCfitsioTest, DataSizesEndWhereCfitsioEndsEachHdu) {
  for (size_t i = 0; i < places_.size(); ++i) {
    SCOPED_TRACE(i);
    const FitsHeader header = headerAt(places_[i]);
    EXPECT_EQ(dataStart(header) - 1, places_[i].data - places_[i].header);
    DataSize size;
    Status status = hduDataSize(header, &size);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(size.padded, places_[i].end - places_[i].data);
    if (i + 1 < places_.size()) {
      EXPECT_EQ(places_[i].end, places_[i + 1].header);
    }
  }
  EXPECT_EQ(static_cast<size_t>(places_.back().end), bytes_.size());
}

TEST_F(HduCfitsioTest, SumsAreWhatCfitsioWrote) {
  for (size_t i = 0; i < places_.size(); ++i) {
    SCOPED_TRACE(i);
    const HduPlace& place = places_[i];
    FitsHeader header = headerAt(place);
    const std::string_view data(bytes_.data() + place.data, place.end - place.data);
    const uint32_t dataSum = sumOf(data);
    EXPECT_EQ(datasumText(dataSum), stringValue(header, "DATASUM"));
    // The whole HDU, its CHECKSUM included, sums to -0.
    EXPECT_EQ(sumOf(std::string_view(bytes_).substr(place.header, place.end - place.header)),
              0xFFFFFFFF);

    // The CHECKSUM value is the one made from the HDU with zeros in its place.
    const std::string written = stringValue(header, "CHECKSUM");
    ASSERT_EQ(written.size(), 16u);
    const int64_t card = findExactKeywordCard(header, "CHECKSUM");
    header.text.replace(static_cast<size_t>(cardStart(card) - 1 + 11), 16, 16, '0');
    OnesComplementSum hdu;
    hdu.add(header.text);
    hdu.addSum(dataSum);
    EXPECT_EQ(checksumText(hdu.value()), written);
  }
}

TEST_F(HduCfitsioTest, CfitsioAcceptsTheSumsWeWrite) {
  // One data byte of every HDU changed: cfitsio's sums no longer hold.
  std::string changed = bytes_;
  for (const HduPlace& place : places_) changed[static_cast<size_t>(place.data)] ^= 0x01;
  dir_.write("changed.fits", changed);

  // Sums made again by this program, in the cards' places.
  for (const HduPlace& place : places_) {
    std::string_view data(changed.data() + place.data, place.end - place.data);
    FitsHeader header{changed.substr(place.header, place.data - place.header),
                      (place.data - place.header) / 80};
    const int64_t datasumCard = findExactKeywordCard(header, "DATASUM");
    const int64_t checksumCard = findExactKeywordCard(header, "CHECKSUM");
    ASSERT_NE(datasumCard, 0);
    ASSERT_NE(checksumCard, 0);
    const uint32_t dataSum = sumOf(data);
    header.text.replace(static_cast<size_t>(cardStart(datasumCard) - 1), 80,
                        stringCard("DATASUM", datasumText(dataSum)));
    header.text.replace(static_cast<size_t>(cardStart(checksumCard) - 1), 80,
                        stringCard("CHECKSUM", "0000000000000000"));
    OnesComplementSum hdu;
    hdu.add(header.text);
    hdu.addSum(dataSum);
    header.text.replace(static_cast<size_t>(cardStart(checksumCard) - 1 + 11), 16,
                        checksumText(hdu.value()));
    changed.replace(static_cast<size_t>(place.header), header.text.size(), header.text);
  }
  dir_.write("ours.fits", changed);

  for (const auto& [name, want] : {std::pair{"changed.fits", -1}, {"ours.fits", 1}}) {
    int status = 0;
    fitsfile* file = nullptr;
    fits_open_file(&file, dir_.file(name).c_str(), READONLY, &status);
    for (int hdu = 1; hdu <= static_cast<int>(places_.size()); ++hdu) {
      SCOPED_TRACE(std::string(name) + " HDU " + std::to_string(hdu));
      int dataOk = 0, hduOk = 0;
      fits_movabs_hdu(file, hdu, nullptr, &status);
      fits_verify_chksum(file, &dataOk, &hduOk, &status);
      EXPECT_EQ(dataOk, want);
      EXPECT_EQ(hduOk, want);
    }
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0) << cfitsioError(status);
  }
}

TEST(ChecksumCfitsio, EncodingMatchesCfitsiosForEverySortOfSum) {
  std::vector<uint32_t> sums = {0,          1,          0xFFFFFFFF, 0xFFFFFFFE, 0x30303030,
                                0xCFCFCFCF, 0x80000000, 0x7FFFFFFF, 0x3A3A3A3A, 0x5B5B5B5B};
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) sums.push_back(static_cast<uint32_t>(random()));
  for (uint32_t sum : sums) {
    char want[17] = {};
    fits_encode_chksum(sum, TRUE, want);
    ASSERT_EQ(checksumText(sum), want) << std::hex << sum;
  }
}

}  // namespace
}  // namespace fitsfloat
