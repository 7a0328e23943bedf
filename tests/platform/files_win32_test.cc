// The Windows file layer, run under wine in the tests: exclusive use through
// sharing modes, the messages of its failures, and positioned transfers. A
// file held with no sharing cannot even be read by the test, so contents are
// checked once every handle is closed.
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

TEST_F(Win32FilesTest, OpenFailuresSayWhatPosixSays) {
  std::filesystem::create_directory(dir_.file("folder"));
  const struct {
    std::string name;
    Files::Mode mode;
    const char* message;
  } kCases[] = {
      {"missing.fit", Files::Mode::kReadExisting, "No such file or directory"},
      {"nowhere/out.fit", Files::Mode::kWriteEmptied, "No such file or directory"},
      {"folder", Files::Mode::kReadExisting, "Is a directory"},
      {"folder", Files::Mode::kWriteEmptied, "Is a directory"},
      {"m?1.fit", Files::Mode::kWriteEmptied, "a file name may not contain '*' or '?'"},
  };
  // CreateFile without backup semantics answers "access denied" for a folder, so "Is a directory"
  // has to be worked out separately to match the POSIX wording.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> file;
    EXPECT_EQ(open(c.name, c.mode, &file).message(), c.message);
  }
  std::unique_ptr<File> file;
  // Passed straight to files_, as the fixture's open() would put the directory in front of the
  // empty name.
  EXPECT_EQ(files_.open("", Files::Mode::kWriteEmptied, &file).message(), "no file name was given");
  EXPECT_FALSE(dir_.exists("missing.fit"));
}

TEST_F(Win32FilesTest, PositionedTransfersLeaveTheCurrentPositionAlone) {
  std::unique_ptr<File> out;
  ASSERT_TRUE(open("out.fit", Files::Mode::kWriteEmptied, &out).ok());
  ASSERT_TRUE(out->write("head").ok());
  ASSERT_TRUE(out->writeAt(8, "data").ok());
  // A positioned WriteFile on a synchronous handle moves the file pointer to the end of what it
  // wrote. Left there, "er" would land at 12; the position must still be 4.
  ASSERT_TRUE(out->write("er").ok());
  uint64_t size = 0;
  ASSERT_TRUE(out->size(&size).ok());
  EXPECT_EQ(size, 12u);
  ASSERT_TRUE(out->close().ok());
  EXPECT_FALSE(out->write("x").ok());
  // A second close reports failure instead of passing silently.
  EXPECT_FALSE(out->close().ok());
  // "head" and "er" fill bytes 0 to 5, the gap at 6 and 7 reads as zeros, and "data" fills 8 to
  // 11.
  EXPECT_EQ(dir_.read("out.fit"), std::string("header\0\0data", 12));

  std::unique_ptr<File> in;
  ASSERT_TRUE(open("out.fit", Files::Mode::kReadExisting, &in).ok());
  char buffer[16];
  size_t got = 0;
  ASSERT_TRUE(in->readAt(0, buffer, 3, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "hea");
  ASSERT_TRUE(in->readAt(8, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "data");
  // With an explicit offset, ReadFile past the end fails with an end-of-file error, which must
  // become a success with zero bytes.
  ASSERT_TRUE(in->readAt(40, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(got, 0u) << "a read past the end is no failure";
}

TEST_F(Win32FilesTest, NamesAreLookedUpMadeAsDirectoriesAndRemoved) {
  dir_.write("m31.fit", "12345");
  std::optional<FoundFile> file, otherCase, missing;
  ASSERT_TRUE(files_.lookUp(dir_.file("m31.fit"), &file).ok());
  ASSERT_TRUE(files_.lookUp(dir_.file("M31.FIT"), &otherCase).ok());
  ASSERT_TRUE(files_.lookUp(dir_.file("none.fit"), &missing).ok());
  ASSERT_TRUE(file && otherCase);
  EXPECT_EQ(file->bytes, 5u);
  // Identity must not depend on how the name is spelled: upper and lower case find the same file.
  EXPECT_TRUE(file->identity == otherCase->identity);
  EXPECT_FALSE(missing);

  // Both kinds of slash separate folders, missing parents are made on the way, and a trailing
  // slash is accepted.
  EXPECT_TRUE(files_.makeDirectory(dir_.file("a/b\\c/")).ok());
  EXPECT_TRUE(files_.makeDirectory(dir_.file("a/b")).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("a/b/c")));
  // A name taken by an ordinary file is an error, unlike the existing directory above.
  EXPECT_EQ(files_.makeDirectory(dir_.file("m31.fit")).message(), "Not a directory");

  EXPECT_TRUE(files_.remove(dir_.file("m31.fit")).ok());
  // The second removal fails because the first one took effect, and its message has the POSIX
  // wording.
  EXPECT_EQ(files_.remove(dir_.file("m31.fit")).message(), "No such file or directory");
}

}  // namespace
}  // namespace fitsfloat
