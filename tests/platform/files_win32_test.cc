// What only the Windows file layer does, run under wine in the tests:
// exclusive use through sharing modes, and names blind to case. A file held
// with no sharing cannot even be read by the test, so contents are checked
// once every handle is closed. The rest is files_contract_test.cc's.
#include "platform/files_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

class Win32FilesTest : public testing::Test {
 protected:
  Status open(const std::string& name, Files::Mode mode, std::unique_ptr<File>* file) {
    return files_.open(dir_.file(name), mode, file);
  }
  // A handle of the test's own stands for another program's: on Windows
  // sharing is decided handle by handle, whoever holds them.
  HANDLE holdElsewhere(const std::string& name, DWORD access, DWORD sharing) {
    // OPEN_EXISTING makes a missing file an error rather than creating it, so the caller checks
    // for INVALID_HANDLE_VALUE. The caller also closes the handle.
    return ::CreateFileA(dir_.file(name).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  TempDir dir_;
  Win32Files files_;
};

TEST_F(Win32FilesTest, AFileHeldByThisRunCannotBeOpenedAgainUnderAnyName) {
  dir_.write("m31.fit", "original");
  std::unique_ptr<File> input;
  ASSERT_TRUE(open("m31.fit", Files::Mode::kReadExisting, &input).ok());

  // Windows ignores case here and resolves "sub/.." in the text of the path, so the last name
  // works although no folder "sub" was made.
  for (const char* name : {"m31.fit", "M31.FIT", "./m31.fit", "sub/../m31.fit"}) {
    for (Files::Mode mode : {Files::Mode::kReadExisting, Files::Mode::kWriteEmptied}) {
      SCOPED_TRACE(name);
      std::unique_ptr<File> second;
      // Windows reports a sharing violation whoever holds the file, so telling this run's own
      // files from another program's needs knowledge kept by the layer.
      EXPECT_EQ(open(name, mode, &second).message(), "the file is already open in this run");
      EXPECT_EQ(second, nullptr);
    }
  }
  ASSERT_TRUE(input->close().ok());
  EXPECT_EQ(dir_.read("m31.fit"), "original");

  std::unique_ptr<File> again;
  // Opened in the other case and emptied, then read under the first name, which shows that both
  // lead to one file.
  ASSERT_TRUE(open("M31.FIT", Files::Mode::kWriteEmptied, &again).ok());
  ASSERT_TRUE(again->close().ok());
  EXPECT_EQ(dir_.read("m31.fit"), "");
}

TEST_F(Win32FilesTest, AFileHeldByAnotherProgramIsRefusedAndLeftUnchanged) {
  const struct {
    const char* what;
    DWORD access;
    DWORD sharing;
  } kCases[] = {
      {"held for writing, shared with nobody", GENERIC_WRITE, 0},
      // Another reader that lets everyone in still keeps exclusive use out.
      {"held for reading, shared with all", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  // Each case writes the log anew, which works only because the round before closed all its
  // handles.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.write("FITS-LOG.txt", "the other program's log");
    HANDLE other = holdElsewhere("FITS-LOG.txt", c.access, c.sharing);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // Reading is refused as well as writing: an input must not change under the run, and an output
    // must not be emptied under its holder.
    for (Files::Mode mode : {Files::Mode::kReadExisting, Files::Mode::kWriteEmptied}) {
      std::unique_ptr<File> log;
      EXPECT_EQ(open("FITS-LOG.txt", mode, &log).message(),
                "the file is in use by another program");
    }
    ::CloseHandle(other);
    // Read only after the other handle is closed, since the first case shares the file with
    // nobody, this test included.
    EXPECT_EQ(dir_.read("FITS-LOG.txt"), "the other program's log");
    std::unique_ptr<File> log;
    // The same open now succeeds and empties the file, so the refusal came from the other handle
    // and not from the file itself.
    ASSERT_TRUE(open("FITS-LOG.txt", Files::Mode::kWriteEmptied, &log).ok());
    ASSERT_TRUE(log->close().ok());
    EXPECT_EQ(dir_.read("FITS-LOG.txt"), "");
  }
}

TEST_F(Win32FilesTest, NamesAreBlindToCaseAndTakeEitherSeparator) {
  dir_.write("m31.fit", "12345");
  std::optional<FoundFile> file, otherCase;
  ASSERT_TRUE(files_.lookUp(dir_.file("m31.fit"), &file).ok());
  ASSERT_TRUE(files_.lookUp(dir_.file("M31.FIT"), &otherCase).ok());
  ASSERT_TRUE(file && otherCase);
  EXPECT_EQ(otherCase->bytes, 5u);
  EXPECT_TRUE(file->identity == otherCase->identity);

  EXPECT_TRUE(files_.makeDirectory(dir_.file("a/b\\c/")).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("a/b/c")));
  EXPECT_TRUE(files_.remove(dir_.file("M31.fit")).ok());
  EXPECT_FALSE(dir_.exists("m31.fit"));
}

}  // namespace
}  // namespace fitsfloat
