// The file layer: every file the program touches is opened here, by name, for
// exclusive use. Abstract so that tests can use files in memory; the program
// uses PosixFiles or Win32Files, whichever its system is.
#ifndef FITSFLOAT_PLATFORM_FILES_H_
#define FITSFLOAT_PLATFORM_FILES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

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
  // A file that Files::openReplacing opened gets its name here, or fails.
  virtual Status close() = 0;
  // Sets the file's length to `length`: what lies beyond it is cut off (a
  // shorter file grows with zero bytes). The current position does not
  // move. Files that cannot be cut fail and stay as they are.
  virtual Status truncate(uint64_t /*length*/) { return Status::Error("cannot be cut short"); }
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
    kWriteEmptied,  // for writing; created when missing, emptied when present
  };

  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  virtual ~Files() = default;

  // Opens `name` (see file_name.h for the naming rules) for exclusive use: the
  // open fails while this run or another program holds the file. A refused
  // open never changes the file: emptying comes after every check. The Files
  // object must outlive every File it opened.
  virtual Status open(std::string_view name, Mode mode, std::unique_ptr<File>* file) = 0;

  // What a run of many conversions asks of names before it opens any.
  // Sets *found to the file that `name` reaches, or to nothing when no file
  // or directory of that name exists; fails only when that cannot be told.
  virtual Status lookUp(std::string_view name, std::optional<FoundFile>* found) = 0;
  // Makes the directory `name`, with any parents it lacks, as mkdir -p does;
  // one that exists already is fine. Fails when something other than a
  // directory has the name.
  virtual Status makeDirectory(std::string_view name) = 0;
  // Removes the file `name`.
  virtual Status remove(std::string_view name) = 0;

  // Writing a file that is whole or absent, whatever stops the run: the
  // file is written under no name a user sees and gets its name only once
  // it is complete. The default file layer has none of this and fails.
  //
  // Opens a new, empty file for writing that is to replace `name`, held for
  // exclusive use. Until it is closed it has no name, or only a temporary
  // one in the same directory (temporaryNameFor in file_name.h), so that no glob for outputs
  // (*.fits, *.log) matches it. Closing it (or destroying it) gives it `name`, replacing in one
  // step whatever had the name (a link too, never followed): a reader of `name` sees the old file
  // or the new one whole. When `durable`, its content reaches the disk before the rename, and the
  // rename before close returns (the directory is synced). When the rename fails close fails and
  // the file is gone.
  virtual Status openReplacing(std::string_view /*name*/, bool /*durable*/,
                               std::unique_ptr<File>* /*file*/) {
    return Status::Error("this file layer cannot replace files");
  }
  // Makes the names made and removed in the directory `name` so far reach
  // the disk.
  virtual Status syncDirectory(std::string_view /*name*/) {
    return Status::Error("this file layer cannot sync a directory");
  }
  // Removes from the directory `name` the temporary files of openReplacing
  // that runs which have ended left there: never one that a file still open,
  // in this run or any other, writes. Which ones cannot be removed is not
  // told: the next run tries again.
  virtual Status removeLeftovers(std::string_view /*name*/) { return Status::OK(); }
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
  Status openReplacing(std::string_view name, bool durable, std::unique_ptr<File>* file) override {
    return target_.openReplacing(name, durable, file);
  }
  Status syncDirectory(std::string_view name) override { return target_.syncDirectory(name); }
  Status removeLeftovers(std::string_view name) override { return target_.removeLeftovers(name); }

 private:
  Files& target_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_FILES_H_
