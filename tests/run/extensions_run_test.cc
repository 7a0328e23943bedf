// Files of several HDUs through the whole run, in memory: what the output and
// the log hold for each extension, and how a damaged one ends the run.
#include <gtest/gtest.h>

#include <string>

#include "fits/checksum.h"
#include "header/fits_header.h"
#include "header/header_info.h"
#include "run/conversion_run.h"
#include "testing/fits_builder.h"
#include "testing/memory_files.h"
#include "testing/scripted_console.h"

namespace fitsfloat {
namespace {

// An empty primary, as multi-extension files have them.
std::string emptyPrimary() {
  // With NAXIS 0 there is no data unit, so this HDU is a single 2880-byte header block and
  // whatever a test appends starts extension 1 at offset 2880.
  return headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "0"),
                     valueCard("EXTEND", "T")});
}

// The cards a conversion writes.
std::string bitpixOut() { return rawCard("BITPIX  =                  -32 /"); }
// Zero, because the offset has already been added to the samples: an input 1 with BZERO 10 is
// written as 11, and a reader applying the old card again would get 21.
std::string bzeroOut() { return rawCard("BZERO   =     0.00000000000E00 /"); }

// BITPIX is rewritten even though the primary holds no samples, and no BZERO card is expected
// because the input had none to replace.
std::string emptyPrimaryOut() {
  return headerText(
      {valueCard("SIMPLE", "T"), bitpixOut(), valueCard("NAXIS", "0"), valueCard("EXTEND", "T")});
}

// A 3 x 1 image extension of 16-bit samples 1, 2, 3 with BZERO 10, and its
// header after conversion.
std::string imageHeader(std::string bitpix, std::string bzero) {
  // The two cards a conversion replaces are parameters, so input and expected output share the
  // rest of the header, card order included.
  return headerText({stringCard("XTENSION", "IMAGE"), bitpix, valueCard("NAXIS", "2"),
                     valueCard("NAXIS1", "3"), valueCard("NAXIS2", "1"), valueCard("PCOUNT", "0"),
                     valueCard("GCOUNT", "1"), bzero});
}
std::string imageHeader() {
  return imageHeader(valueCard("BITPIX", "16"), valueCard("BZERO", "10"));
}
// Six bytes without padding, so that tests can cut them short or repeat them before padding to a
// block.
std::string imageData() { return bigEndian16({1, 2, 3}); }
// Three 4-byte samples make 12 bytes, so the data block ends in 2880 - 12 = 2868 bytes of padding,
// the figure the log gives.
std::string imageOut() {
  return imageHeader(bitpixOut(), bzeroOut()) + paddedToBlock(bigEndian32({11, 12, 13}));
}

// A binary table of two 4-byte rows.
std::string tableHeader() {
  // NAXIS1 times NAXIS2 gives the 4 x 2 = 8 data bytes that tableData() supplies; the two must be
  // changed together.
  return headerText({stringCard("XTENSION", "BINTABLE"), valueCard("BITPIX", "8"),
                     valueCard("NAXIS", "2"), valueCard("NAXIS1", "4"), valueCard("NAXIS2", "2"),
                     valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1"), valueCard("TFIELDS", "1"),
                     stringCard("TFORM1", "1J")});
}
std::string tableData() { return std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8); }

class ExtensionsRunTest : public testing::Test {
 protected:
  // May be called several times in one test: each call replaces in.fit and the console, while
  // files_ keeps what the run before left. The two scripted lines answer the prompts for the input
  // and the output name, in that order.
  int run(const std::string& input) {
    files_.put("in.fit", input);
    console_ = std::make_unique<ScriptedConsole>(std::deque<std::string>{"in.fit", "out.fit"});
    return runConversion(files_, *console_);
  }
  std::string log() const { return files_.content("FITS-LOG.txt"); }
  std::string output() const { return files_.content("out.fit"); }

  MemoryFiles files_;
  // Null until run() is called, and made anew by each call, so messages() holds the messages of
  // the latest run alone.
  std::unique_ptr<ScriptedConsole> console_;
};

TEST_F(ExtensionsRunTest, ImagesAreConvertedAndTablesCopiedEachWithItsLogSection) {
  // Kept as one string because input and expected output must hold the same bytes: a table's
  // BITPIX 8 is not turned into -32.
  const std::string table = tableHeader() + paddedToBlock(tableData());
  ASSERT_EQ(run(emptyPrimary() + imageHeader() + paddedToBlock(imageData()) + table), kExitDone);
  EXPECT_EQ(output(), emptyPrimaryOut() + imageOut() + table);

  const std::string primaryPart =
      "\r\nNumber of NUL bytes added to end of data (padding) =  0 \r\n";
  // The count of copied bytes covers the data unit with its padding but not the header: 8 bytes of
  // rows are logged as 2880.
  const std::string extensions =
      primaryPart + "\r\nEXTENSION 1 HEADER:\r\n" + imageHeader() +
      "\r\n\r\nFrom FITS image header:\r\nImage type (BITPIX) =  16 \r\n"
      "\r\nColumns in image =  3        Rows in image =  1 \r\n"
      "\r\nValue of BZERO =  10 \r\n"
      "\r\nNumber of 2-byte data strings read from file =  3 \r\n"
      "\r\nOUTPUT EXTENSION 1 HEADER:\r\n" +
      imageHeader(bitpixOut(), bzeroOut()) +
      "\r\n\r\nNumber of NUL bytes added to end of data (padding) =  2868 \r\n"
      "\r\nEXTENSION 2 HEADER:\r\n" +
      tableHeader() + "\r\n\r\nCopied unchanged:  2880  bytes\r\n";
  EXPECT_TRUE(
      log().ends_with("\r\nOUTPUT FILE HEADER:\r\n" + emptyPrimaryOut() + "\r\n" + extensions))
      << log();
}

TEST_F(ExtensionsRunTest, BytesAfterTheLastHduAreCountedOnlyInFilesWithExtensions) {
  // Shorter than a block and not beginning with XTENSION, so it counts as leftover bytes; the cut
  // header in the next test does begin so, and is reported as a damaged extension.
  const std::string garbage(100, 'x');
  const std::string image = imageHeader() + paddedToBlock(imageData());
  ASSERT_EQ(run(emptyPrimary() + image + garbage), kExitDone);
  EXPECT_EQ(output(), emptyPrimaryOut() + imageOut());
  EXPECT_TRUE(log().ends_with("\r\n\r\nLeft out after the last extension:  100  bytes\r\n"));

  // Zeros after a lone primary leave the log as it always was.
  ASSERT_EQ(run(emptyPrimary() + std::string(2880, '\0')), kExitDone);
  EXPECT_EQ(output(), emptyPrimaryOut());
  EXPECT_TRUE(log().ends_with("(padding) =  0 \r\n"));

  // The last HDU's padding may be missing: its data are whole.
  ASSERT_EQ(run(emptyPrimary() + tableHeader() + tableData()), kExitDone);
  // The output is padded even where the input was not: the 8 table bytes are followed by 2872 more
  // to fill the block.
  EXPECT_EQ(output(), emptyPrimaryOut() + tableHeader() + paddedToBlock(tableData()));
}

TEST_F(ExtensionsRunTest, ADamagedExtensionEndsTheRunAfterEverythingBeforeIt) {
  const std::string image = imageHeader() + paddedToBlock(imageData());
  const std::string table = tableHeader() + paddedToBlock(tableData());
  // Each output holds the HDUs before the damaged one and nothing of that one. Image losses are
  // counted in samples: 5 of 6 bytes leave two whole samples, so 1 of 3 is missing. Table losses
  // are counted in bytes: 5 of 8 leave 3 missing.
  const struct {
    const char* what;
    std::string input;
    std::string output;
    std::string error;
  } kCases[] = {
      {"a header without END", emptyPrimary() + image + "XTENSION= 'BINTABLE'",
       emptyPrimaryOut() + imageOut(), "extension 2 ends before the END card of its header"},
      {"image data cut short", emptyPrimary() + imageHeader() + imageData().substr(0, 5),
       emptyPrimaryOut(),
       "extension 1 ends early: 1 of its 3 samples are missing, so it was left out"},
      {"table data cut short", emptyPrimary() + image + tableHeader() + tableData().substr(0, 5),
       emptyPrimaryOut() + imageOut(),
       "extension 2 ends early: 3 of its 8 data bytes are missing, so it was left out"},
      {"a header without NAXIS",
       emptyPrimary() + headerText({stringCard("XTENSION", "TABLE"), valueCard("BITPIX", "8")}),
       emptyPrimaryOut(), "extension 1 has no NAXIS card"},
      {"a BITPIX no FITS file has",
       emptyPrimary() + table +
           headerText({stringCard("XTENSION", "IMAGE"), valueCard("BITPIX", "24"),
                       valueCard("NAXIS", "0")}),
       emptyPrimaryOut() + table,
       "extension 2 has BITPIX 24, which is none of 8, 16, 32, 64, "
       "-32 and -64"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.input), kExitFailed);
    EXPECT_EQ(output(), c.output);
    const std::string error = "ERROR: input file 'in.fit' " + c.error;
    EXPECT_TRUE(log().ends_with("\r\n" + error + "\r\n")) << log();
    // Comparing the whole vector also proves that the error is shown once and that no other
    // message comes with it.
    EXPECT_EQ(console_->messages(), std::vector<std::string>{error});
  }
}

// The 48 data bytes are 16 samples and 8 parameters of 2 bytes each. The padding logged counts the
// samples alone: 16 x 4 = 64 output bytes, and 2880 - 64 = 2816.
TEST_F(ExtensionsRunTest, APrimaryWithPcountButNoRandomGroupsIsRefusedAsRandomGroupsAre) {
  // 4 x 4 samples and 8 parameters: data the output could not carry.
  const std::string primary =
      headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "2"),
                  valueCard("NAXIS1", "4"), valueCard("NAXIS2", "4"), valueCard("PCOUNT", "8"),
                  valueCard("GCOUNT", "1"), valueCard("EXTEND", "T")}) +
      paddedToBlock(std::string(48, '\x01'));
  EXPECT_EQ(run(primary + imageHeader() + paddedToBlock(imageData())), kExitFailed);
  EXPECT_FALSE(files_.exists("out.fit"));
  const std::string error =
      "ERROR: input file 'in.fit' has PCOUNT = 8 and GCOUNT = 1 in its primary header, which "
      "holds no random groups";
  EXPECT_EQ(console_->messages(), std::vector<std::string>{error});
  // As for random groups: the header's entries, no samples read, the
  // header that would have been written, then the error.
  EXPECT_TRUE(log().ends_with(
      "\r\nNumber of NUL bytes added to end of data (padding) =  2816 \r\n" + error + "\r\n"))
      << log();
  EXPECT_EQ(log().find("data strings read"), std::string::npos);
  // The extension after the primary is sound, so its absence from the log shows that the run
  // stopped at the primary.
  EXPECT_EQ(log().find("EXTENSION 1"), std::string::npos);
}

TEST_F(ExtensionsRunTest, AnImageWhoseDataTheRuleDoesNotSizeIsCopied) {
  // Two groups of the image: the rule would convert only the first.
  const std::string header =
      headerText({stringCard("XTENSION", "IMAGE"), valueCard("BITPIX", "16"),
                  valueCard("NAXIS", "2"), valueCard("NAXIS1", "3"), valueCard("NAXIS2", "1"),
                  valueCard("PCOUNT", "0"), valueCard("GCOUNT", "2")});
  // Both groups, 12 bytes, fit in one block, hence the 2880 bytes copied. The header goes out as
  // read too, with BITPIX still 16.
  const std::string hdu = header + paddedToBlock(imageData() + imageData());
  ASSERT_EQ(run(emptyPrimary() + hdu), kExitDone);
  EXPECT_EQ(output(), emptyPrimaryOut() + hdu);
  EXPECT_TRUE(log().ends_with("\r\n" + header + "\r\n\r\nCopied unchanged:  2880  bytes\r\n"));
}

// DATASUM's value as the cards hold it: at least 8 characters.
std::string datasumValue(uint32_t sum) {
  // A sum of 12 becomes "12" and six spaces; one of eight or more digits is left as it is.
  std::string text = datasumText(sum);
  if (text.size() < 8) text.resize(8, ' ');
  return text;
}

uint32_t sumOf(std::string_view bytes) {
  OnesComplementSum sum;
  sum.add(bytes);
  return sum.value();
}

TEST_F(ExtensionsRunTest, ChecksumsOfConvertedHdusAreMadeAgainAndLogged) {
  // Stale sums in every place a header may hold them; a table's stay as read.
  const std::string image =
      headerText({stringCard("XTENSION", "IMAGE"), valueCard("BITPIX", "16"),
                  stringCard("CHECKSUM", "AAAAAAAAAAAAAAAA", "HDU checksum"),
                  valueCard("NAXIS", "1"), valueCard("NAXIS1", "3"),
                  stringCard("DATASUM", "12", "data unit checksum"), valueCard("BZERO", "10")}) +
      paddedToBlock(imageData());
  // The samples are already 32-bit floats, yet the HDU still counts as converted, so its stale
  // DATASUM must be replaced as well.
  const std::string datasumOnly =
      headerText({stringCard("XTENSION", "IMAGE"), valueCard("BITPIX", "-32"),
                  valueCard("NAXIS", "1"), valueCard("NAXIS1", "1"), stringCard("DATASUM", "0")}) +
      paddedToBlock(bigEndian32({1.5f}));
  const std::string table =
      headerText({stringCard("XTENSION", "BINTABLE"), valueCard("BITPIX", "8"),
                  valueCard("NAXIS", "2"), valueCard("NAXIS1", "4"), valueCard("NAXIS2", "2"),
                  valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1"), valueCard("TFIELDS", "1"),
                  stringCard("CHECKSUM", "BBBBBBBBBBBBBBBB"), stringCard("DATASUM", "7")}) +
      paddedToBlock(tableData());
  ASSERT_EQ(run(emptyPrimary() + image + datasumOnly + table), kExitDone);
  const std::string out = output();
  // One block for the primary and two for each extension, which start at 2880, 8640 and 14400. The
  // offsets below rely on this, so a wrong size ends the test here.
  ASSERT_EQ(out.size(), 2880u * 7);

  const std::string imageOut = out.substr(2880, 5760);
  FitsHeader header{imageOut.substr(0, 2880), 36};
  const uint32_t dataSum = sumOf(imageOut.substr(2880));
  // By the FITS checksum convention, an HDU whose CHECKSUM card is right sums to all ones, header
  // and data together.
  EXPECT_EQ(sumOf(imageOut), 0xFFFFFFFFu);
  // The value starts at 171: two 80-byte cards, then the 8-character keyword, "= " and the opening
  // quote. As it is taken from the output itself, this checks the card's place, form and comment;
  // the sum above checks the value.
  EXPECT_EQ(cardText(header, 3),
            stringCard("CHECKSUM", std::string_view(imageOut).substr(171, 16), "HDU checksum"));
  EXPECT_EQ(cardText(header, 6),
            stringCard("DATASUM", datasumValue(dataSum), "data unit checksum"));
  // The logged header must carry the final sums, so they have to be filled in before it is logged.
  EXPECT_NE(log().find("OUTPUT EXTENSION 1 HEADER:\r\n" + header.text + "\r\n"), std::string::npos);

  // A header with DATASUM alone.
  FitsHeader second{out.substr(8640, 2880), 36};
  // DATASUM is the fifth card here, and the data block starts at 8640 + 2880 = 11520.
  EXPECT_EQ(cardText(second, 5),
            stringCard("DATASUM", datasumValue(sumOf(out.substr(11520, 2880)))));
  // The copied table keeps even its stale sums, since none of its bytes are rewritten.
  EXPECT_EQ(out.substr(14400), table);
}

}  // namespace
}  // namespace fitsfloat
