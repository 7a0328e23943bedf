// The conversion called without a console, as a second program calls it:
// names, a log of its own name and a line reporter in, the same files out as
// the program's dialogue gives.
#include "run/file_conversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "run/conversion_run.h"
#include "testing/fits_builder.h"
#include "testing/gzip_data.h"
#include "testing/memory_files.h"
#include "testing/scripted_console.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

class FileConversionTest : public testing::Test {
 protected:
  int convert(const std::string& input, const std::string& output, const std::string& log) {
    lines_.clear();
    return convertFile(files_, {input, output, log},
                       [this](LineKind kind, const std::string& text) {
                         lines_.push_back(labeledLine(kind, text));
                       });
  }

  MemoryFiles files_;
  std::vector<std::string> lines_;
};

TEST_F(FileConversionTest, GivesWhatTheDialogueGivesWithTheLogWhereAsked) {
  files_.put("m31.fit", sampleImage());
  ScriptedConsole console({"m31.fit", "dialogue.fit"});
  ASSERT_EQ(runConversion(files_, console), kExitDone);
  const std::string dialogueLog = files_.content("FITS-LOG.txt");

  EXPECT_EQ(convert("m31.fit", "called.fit", "called.log"), kExitDone);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(files_.content("called.fit"), files_.content("dialogue.fit"));
  // The logs differ only in the output's name.
  std::string want = dialogueLog;
  want.replace(want.find("dialogue.fit"), 12, "called.fit");
  EXPECT_EQ(files_.content("called.log"), want);
  EXPECT_EQ(files_.content("FITS-LOG.txt"), dialogueLog);
}

TEST_F(FileConversionTest, ReportsAWarningAndTheErrorAsTheyHappen) {
  files_.put("m31.fit", sampleImage());
  const struct {
    const char* what;
    const char* input;
    const char* log;
    std::vector<std::string> lines;
  } kCases[] = {
      {"a log that is the input",
       "m31.fit",
       "m31.fit",
       {"WARNING: cannot open the log 'm31.fit': the file is already open in this run; going on "
        "without a log"}},
      {"a missing input",
       "none.fit",
       "none.log",
       {"ERROR: cannot open input file 'none.fit': No such file or directory"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const int want = c.lines.back().starts_with("ERROR") ? kExitFailed : kExitDone;
    EXPECT_EQ(convert(c.input, "out.fit", c.log), want);
    EXPECT_EQ(lines_, c.lines);
  }
  EXPECT_EQ(files_.content("m31.fit"), sampleImage());
  EXPECT_TRUE(files_.content("none.log")
                  .ends_with("\r\nERROR: cannot open input file 'none.fit': "
                             "No such file or directory\r\n"));
}

// The system's files, counting the bytes that the system copied between
// them by itself.
class CopyCountingFiles : public Files {
 public:
  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override {
    Status status = files_->open(name, mode, file);
    if (status.ok()) *file = std::make_unique<Counted>(std::move(*file), &copied_);
    return status;
  }
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override {
    return files_->lookUp(name, found);
  }
  Status makeDirectory(std::string_view name) override { return files_->makeDirectory(name); }
  Status remove(std::string_view name) override { return files_->remove(name); }
  uint64_t copied() const { return copied_; }

 private:
  class Counted : public File {
   public:
    Counted(std::unique_ptr<File> file, uint64_t* copied)
        : file_(std::move(file)), copied_(copied) {}
    Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
      return file_->readAt(offset, buffer, n, got);
    }
    Status write(std::string_view data) override { return file_->write(data); }
    Status writeAt(uint64_t offset, std::string_view data) override {
      return file_->writeAt(offset, data);
    }
    Status size(uint64_t* bytes) override { return file_->size(bytes); }
    Status held(uint64_t offset, uint64_t length, uint64_t* bytes) override {
      return file_->held(offset, length, bytes);
    }
    void reserve(uint64_t offset, uint64_t length) override { file_->reserve(offset, length); }
    uint64_t copyTo(File& destination, uint64_t offset, uint64_t destinationOffset,
                    uint64_t length) override {
      auto* counted = dynamic_cast<Counted*>(&destination);
      const uint64_t copied = file_->copyTo(counted != nullptr ? *counted->file_ : destination,
                                            offset, destinationOffset, length);
      *copied_ += copied;
      return copied;
    }
    Status close() override { return file_->close(); }

   private:
    std::unique_ptr<File> file_;
    uint64_t* copied_;
  };

  std::unique_ptr<Files> files_ = makeFiles();
  uint64_t copied_ = 0;
};

// Linux copies between two files by itself; the program copies elsewhere.
#ifdef __linux__
constexpr bool kSystemCopies = true;
#else
constexpr bool kSystemCopies = false;
#endif

TEST_F(FileConversionTest, AnHduCopiedBetweenFilesOnDiskIsCopiedByTheSystemWhereItCan) {
  // A binary table of rows of every byte value after the primary image.
  const int64_t rowBytes = 1000;
  const int64_t rows = 200;
  std::string tableData(static_cast<size_t>(rowBytes * rows), '\0');
  for (size_t i = 0; i < tableData.size(); ++i) tableData[i] = static_cast<char>(i * 7 + i / 251);
  const std::string table =
      headerText({stringCard("XTENSION", "BINTABLE"), valueCard("BITPIX", "8"),
                  valueCard("NAXIS", "2"), valueCard("NAXIS1", std::to_string(rowBytes)),
                  valueCard("NAXIS2", std::to_string(rows)), valueCard("PCOUNT", "0"),
                  valueCard("GCOUNT", "1"), valueCard("TFIELDS", "1"),
                  stringCard("TFORM1", std::to_string(rowBytes) + "B")}) +
      tableData;
  const std::string whole = sampleImage() + paddedToBlock(table);
  // What the program writes when it copies every byte itself.
  files_.put("m31.fit", whole);
  ASSERT_EQ(convert("m31.fit", "out.fit", "out.log"), kExitDone);
  const std::string want = files_.content("out.fit");

  const uint64_t padded = paddedToBlock(tableData).size();
  const struct {
    const char* what;
    std::string input;
    uint64_t systemCopies;  // where the system copies between files
  } kCases[] = {
      {"a plain input", whole, padded},
      // The system copies what there is, the program writes the zeros.
      {"a plain input without the table's padding", sampleImage() + table, tableData.size()},
      // The copied bytes are the decompressed ones, which only the program
      // has. Stored, not compressed: the file then holds bytes, though
      // others, wherever a copy from it could be asked to start.
      {"a gzip input", gzipped(whole, 0), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("m31.fit", c.input);
    CopyCountingFiles files;
    std::vector<std::string> lines;
    EXPECT_EQ(convertFile(files, {dir.file("m31.fit"), dir.file("out.fit"), dir.file("out.log")},
                          [&](LineKind kind, const std::string& text) {
                            lines.push_back(labeledLine(kind, text));
                          }),
              kExitDone);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(dir.read("out.fit") == want);
    EXPECT_EQ(files.copied(), kSystemCopies ? c.systemCopies : 0);
  }
}

}  // namespace
}  // namespace fitsfloat
