// The file layer: every file the program touches is opened here, by name, for
// exclusive use unless told otherwise. Abstract so that tests can use files in
// memory; the program uses PosixFiles or Win32Files, whichever its system is.
#ifndef FITSFLOAT_PLATFORM_FILES_H_
#define FITSFLOAT_PLATFORM_FILES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace fitsfloat {

// One open file. Nothing is buffered: each write has reached the file when it
// returns. Offsets are 0-based. Destroying it closes it.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads up to n bytes at `offset`. *got is the count read: fewer than n
  // only at the end of the file, 0 on failure. The current position, where
  // write() writes, does not move.
  virtual Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) = 0;
  // Writes all of `data` at the current position and moves past it. On
  // failure whatever part was stored stays in the file.
  virtual Status write(std::string_view data) = 0;
  // Like write, at `offset`; the file grows, with zero bytes, as needed.
  virtual Status writeAt(uint64_t offset, std::string_view data) = 0;
  // The file's length in bytes.
  virtual Status size(uint64_t* bytes) = 0;
  // How many of the `length` bytes from `offset` on the file holds: its
  // length less `offset`, within 0 .. length. A file that must be read whole
  // to know its length (a compressed one) answers without reading where it
  // can; hence this rather than size() wherever the question is only whether
  // a stretch is there.
  virtual Status held(uint64_t offset, uint64_t length, uint64_t* bytes) {
    uint64_t all = 0;
    Status status = size(&all);
    *bytes = status.ok() && all > offset ? std::min(all - offset, length) : 0;
    return status;
  }
  // Fails once the file's content has turned out damaged, as a compressed
  // file's can be: reads then end where the damage begins, as at the end of a
  // shorter file. Without `readToEnd` only damage that cut a read, or an
  // answer of held(), short counts; with it, whatever is left is read first,
  // so that damage anywhere is found. A plain file is never damaged.
  virtual Status checkIntact(bool /*readToEnd*/) { return Status::OK(); }
  // Says that the `length` bytes from `offset` on are about to be written,
  // so that the file system can set their space aside in one step rather
  // than block by block as the writes come. The file's length does not
  // change. Only a hint: where it cannot be taken nothing happens, and the
  // writes fail or succeed as they would have. Space set aside beyond the
  // file's end is given back when the file is closed or destroyed.
  virtual void reserve(uint64_t /*offset*/, uint64_t /*length*/) {}
  // Copies up to `length` bytes of this file, from `offset` on, into
  // `destination` at `destinationOffset` by the system alone, the bytes never
  // passing through the program, and returns how many it copied: that many
  // bytes are then in place. Copies fewer, down to none, where this file
  // ends, where the system cannot copy between the two files (a system
  // without such a copy, a file of a kind it cannot copy) and where the copy
  // fails: the caller copies the rest itself, by reads and writes. A lasting
  // failure is met again there and reported as the failure of the file it
  // concerns, which the system's copy does not tell. Neither file's current
  // position moves. Files that have no such copy copy nothing.
  virtual uint64_t copyTo(File& /*destination*/, uint64_t /*offset*/,
                          uint64_t /*destinationOffset*/, uint64_t /*length*/) {
    return 0;
  }
  // Makes what was written so far reach the disk, so that it outlives a
  // machine that goes down. Files that cannot be synced fail.
  virtual Status sync() { return Status::Error("the file cannot be synced"); }
  // Closes the file and releases it for other openers. Further calls fail.
  virtual Status close() = 0;
  // Sets the file's length to `length`: what lies beyond it is cut off (a
  // shorter file grows with zero bytes). The current position does not
  // move. Files that cannot be cut fail and stay as they are.
  virtual Status truncate(uint64_t /*length*/) { return Status::Error("cannot be cut short"); }
};

// A file of Files::openReplacing: written under no name a user sees, then
// given its own. Destroying one that was not given its name removes it.
class ReplacingFile : public File {
 public:
  // Ends the writing without giving the file its name: what was written has
  // reached the file system (the disk, when durable), and a failure that
  // the file system tells only now (a network file system's full quota, at
  // its client's flush) fails here. Reads and writes fail from here on.
  Status close() override = 0;
  // Gives the closed file its name, replacing in one step whatever had it
  // (a link too, never followed): a reader of the name sees the old file
  // or the new one whole. When durable the new name is on the disk when it
  // returns. Fails, and the file is removed, when it was not closed well or
  // the name cannot be given.
  virtual Status replace() = 0;
  // The same, but only where nothing has the name: *placed says whether
  // the file got it. Whatever has the name is left as it is, and this file
  // is then removed.
  virtual Status placeIfFree(bool* placed) = 0;
};

// A File that passes every call on to another, which must outlive it: the
// base of a layer that changes a few calls. The system's copy between files
// reaches through it (see files_posix.cc).
class FileWrapper : public File {
 public:
  explicit FileWrapper(File& target) : target_(target) {}
  File& target() { return target_; }

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    return target_.readAt(offset, buffer, n, got);
  }
  Status write(std::string_view data) override { return target_.write(data); }
  Status writeAt(uint64_t offset, std::string_view data) override {
    return target_.writeAt(offset, data);
  }
  Status size(uint64_t* bytes) override { return target_.size(bytes); }
  Status held(uint64_t offset, uint64_t length, uint64_t* bytes) override {
    return target_.held(offset, length, bytes);
  }
  Status checkIntact(bool readToEnd) override { return target_.checkIntact(readToEnd); }
  void reserve(uint64_t offset, uint64_t length) override { target_.reserve(offset, length); }
  uint64_t copyTo(File& destination, uint64_t offset, uint64_t destinationOffset,
                  uint64_t length) override {
    return target_.copyTo(destination, offset, destinationOffset, length);
  }
  Status sync() override { return target_.sync(); }
  Status close() override { return target_.close(); }
  Status truncate(uint64_t length) override { return target_.truncate(length); }

 private:
  File& target_;
};

// Which file a name reaches, whatever name or link it is reached by.
struct FileIdentity {
  uint64_t volume = 0;  // the device or volume that holds the file
  uint64_t index = 0;   // the file's number there (its inode)
  auto operator<=>(const FileIdentity&) const = default;
};

// What a name reaches, found without opening it.
struct FoundFile {
  FileIdentity identity;
  uint64_t bytes = 0;  // its length; 0 for a directory
};

class Files {
 public:
  enum class Mode {
    kReadExisting,  // for reading only; the file must exist
    kReadShared,    // the same, beside other readers: see open()
    kWriteEmptied,  // for writing; created when missing, emptied when present
  };

  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  virtual ~Files() = default;

  // Opens `name` (see file_name.h for the naming rules) for exclusive use: the
  // open fails while this run or another program holds the file. A refused
  // open never changes the file: emptying comes after every check. With
  // kReadShared the file is held by nobody: neither locked nor kept from
  // this run's other opens, so that any number of readers, on any machine,
  // may read it at once (on Windows only writers are kept out). Where the
  // file system has no locks, exclusive use is this run's alone: no other
  // program is kept out. The Files object must outlive every File it opened.
  virtual Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) = 0;

  // What a run of many conversions asks of names before it opens any.
  // Sets *found to the file that `name` reaches, or to nothing when no file
  // or directory of that name exists; fails only when that cannot be told.
  virtual Status lookUp(std::string_view name, std::optional<FoundFile>* found) = 0;
  // Makes the directory `name`, with any parents it lacks, as mkdir -p does;
  // one that exists already is fine. Fails when something other than a
  // directory has the name.
  virtual Status makeDirectory(std::string_view name) = 0;
  // Removes the file `name`: a link of that name itself, never what it
  // reaches.
  virtual Status remove(std::string_view name) = 0;
  // Sets *names to the last parts of the names in the directory `name`, "."
  // and ".." left out, in no order. Fails when the directory cannot be read.
  virtual Status listDirectory(std::string_view /*name*/, std::vector<std::string>* names) {
    names->clear();
    return Status::Error("this file layer cannot list a directory");
  }

  // Writing a file that is whole or absent, whatever stops the run: the
  // file is written under no name a user sees and gets its name only once
  // it is complete. The default file layer has none of this and fails.
  //
  // Opens a new, empty file for writing that is to replace `name`. Until it
  // is given its name it has none, or only a temporary one in the same
  // directory (temporaryNameFor in file_name.h), so that no glob for outputs
  // (*.fits, *.log) matches it. When `durable` its content reaches the disk
  // when it is closed, and its name when given (the directory is synced).
  // A directory that is missing is made (another machine may have removed
  // it); creating the file tries again for a moment where a network file
  // system's cache still says that the directory is missing.
  virtual Status openReplacing(std::string_view /*name*/, bool /*durable*/,
                               std::unique_ptr<ReplacingFile>* /*file*/) {
    return Status::Error("this file layer cannot replace files");
  }
  // Makes the names made and removed in the directory `name` so far reach
  // the disk.
  virtual Status syncDirectory(std::string_view /*name*/) {
    return Status::Error("this file layer cannot sync a directory");
  }
  // Readies the directory `name` for this run's files of openReplacing:
  // removes the temporary files that runs which have ended left there, and
  // marks this run's as alive until it ends, however it ends. Never removes
  // one whose writer may be alive: one of this run or of another, on any
  // machine (where the file system cannot tell, none). Which ones could not
  // be removed is not told: a later run tries again.
  virtual Status claimTemporaries(std::string_view /*name*/) { return Status::OK(); }
  // Ends this run's claim on the directory `name`, once it writes there no
  // more, and with `cleaning` removes the temporary files that it left there
  // itself (those of workers that ended before giving them their names).
  virtual Status releaseTemporaries(std::string_view /*name*/, bool /*cleaning*/) {
    return Status::OK();
  }
};

// Files that pass every call on to other Files, which must outlive them: the
// base of a layer that changes a few calls and keeps the rest (LevelDB's
// EnvWrapper).
class FilesWrapper : public Files {
 public:
  explicit FilesWrapper(Files& target) : target_(target) {}

  Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) override {
    return target_.open(name, mode, file);
  }
  Status lookUp(std::string_view name, std::optional<FoundFile>* found) override {
    return target_.lookUp(name, found);
  }
  Status makeDirectory(std::string_view name) override { return target_.makeDirectory(name); }
  Status remove(std::string_view name) override { return target_.remove(name); }
  Status listDirectory(std::string_view name, std::vector<std::string>* names) override {
    return target_.listDirectory(name, names);
  }
  Status openReplacing(std::string_view name, bool durable,
                       std::unique_ptr<ReplacingFile>* file) override {
    return target_.openReplacing(name, durable, file);
  }
  Status syncDirectory(std::string_view name) override { return target_.syncDirectory(name); }
  Status claimTemporaries(std::string_view name) override { return target_.claimTemporaries(name); }
  Status releaseTemporaries(std::string_view name, bool cleaning) override {
    return target_.releaseTemporaries(name, cleaning);
  }

 private:
  Files& target_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILES_H_
