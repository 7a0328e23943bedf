#include "platform/files_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_name.h"
#include "platform/win32_error.h"

namespace fitsfloat {
namespace {

// The most bytes given to one ReadFile or WriteFile call, whose counts are
// 32-bit.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// Runs one file-system call with the system's error boxes off ("insert a
// disk", "drive not ready"), which would otherwise stop the run until someone
// answers them. Per thread, since the output is written on two threads at
// once. GetLastError still gives the call's own error afterwards.
template <typename Call>
auto quietly(Call call) {
  DWORD previous = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  ::SetLastError(ERROR_SUCCESS);
  auto result = call();
  const DWORD error = ::GetLastError();
  ::SetThreadErrorMode(previous, nullptr);
  ::SetLastError(error);
  return result;
}

FileIdentity idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// Opens `path` for no access to its data, which passes any sharing mode and
// is enough to tell which file it is; directories included.
HANDLE openToIdentify(const char* path) {
  return quietly([&] {
    return ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  });
}

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// How often, and after what pause, the replacement of a file that another
// batch still holds for a moment is tried again: 20 tries over 0.1 s.
constexpr int kReplaceTries = 20;
constexpr DWORD kReplacePauseMilliseconds = 5;

// Numbers the temporary names this process makes; with its process id it
// makes names no other writer makes at the same time.
std::atomic<uint64_t> temporarySerial{0};

// What a file of openReplacing becomes when it is closed.
struct Replacement {
  std::string target;     // the name it gets
  std::string temporary;  // its name until then
  bool durable = false;
};

}  // namespace

// Every transfer names its offset, so that the two threads that write the
// output never share a file pointer; read and write keep the current position
// themselves.
class Win32File : public ReplacingFile {
 public:
  Win32File(HANDLE handle, std::optional<FileIdentity> id, std::set<FileIdentity>* held,
            std::optional<Replacement> replacement = std::nullopt)
      : handle_(handle), id_(id), held_(held), replacement_(std::move(replacement)) {}
  ~Win32File() override {
    if (replacement_) {
      discard();
    } else if (handle_ != INVALID_HANDLE_VALUE) {
      close();
    }
  }

  HANDLE handle() const { return handle_; }

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    *got = 0;
    if (handle_ == INVALID_HANDLE_VALUE || closedForWriting_) {
      return win32Error(ERROR_INVALID_HANDLE);
    }
    size_t done = 0;
    while (done < n) {
      DWORD count = 0;
      OVERLAPPED where = at(offset + done);
      const auto chunk = static_cast<DWORD>(std::min(n - done, kMaxTransfer));
      if (!quietly([&] { return ::ReadFile(handle_, buffer + done, chunk, &count, &where); })) {
        const DWORD error = ::GetLastError();
        // A read that starts at or past the end fails this way.
        if (error == ERROR_HANDLE_EOF) break;
        return win32Error(error);
      }
      if (count == 0) break;
      done += count;
    }
    *got = done;
    return Status::OK();
  }

  Status write(std::string_view data) override {
    size_t done = 0;
    Status status = writeAt(position_, data, &done);
    position_ += done;
    return status;
  }

  Status writeAt(uint64_t offset, std::string_view data) override {
    size_t done = 0;
    return writeAt(offset, data, &done);
  }

  Status size(uint64_t* bytes) override {
    if (handle_ == INVALID_HANDLE_VALUE) return win32Error(ERROR_INVALID_HANDLE);
    LARGE_INTEGER length;
    if (!quietly([&] { return ::GetFileSizeEx(handle_, &length); })) {
      return win32Error(::GetLastError());
    }
    *bytes = static_cast<uint64_t>(length.QuadPart);
    return Status::OK();
  }

  Status sync() override {
    if (handle_ == INVALID_HANDLE_VALUE || closedForWriting_) {
      return win32Error(ERROR_INVALID_HANDLE);
    }
    if (quietly([&] { return ::FlushFileBuffers(handle_); })) return Status::OK();
    return win32Error(::GetLastError());
  }

  // A file of openReplacing keeps its handle until it has its name, so that
  // no cleaner can delete it before: it is only flushed here, when durable.
  Status close() override {
    if (handle_ == INVALID_HANDLE_VALUE || closedForWriting_) {
      return win32Error(ERROR_INVALID_HANDLE);
    }
    if (replacement_) {
      closedForWriting_ = true;
      if (replacement_->durable && !quietly([&] { return ::FlushFileBuffers(handle_); })) {
        const DWORD error = ::GetLastError();
        discard();
        return win32Error(error);
      }
      return Status::OK();
    }
    if (id_ && held_ != nullptr) held_->erase(*id_);
    // The handle is gone even when CloseHandle reports an error.
    const BOOL closed = quietly([&] { return ::CloseHandle(handle_); });
    const DWORD error = ::GetLastError();
    handle_ = INVALID_HANDLE_VALUE;
    return closed ? Status::OK() : win32Error(error);
  }

  Status replace() override {
    bool placed = false;
    return giveName(true, &placed);
  }

  Status placeIfFree(bool* placed) override { return giveName(false, placed); }

  // By the handle's end-of-file information, which leaves the file pointer
  // alone: every transfer names its offset anyway.
  Status truncate(uint64_t length) override {
    if (handle_ == INVALID_HANDLE_VALUE) return win32Error(ERROR_INVALID_HANDLE);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!quietly([&] {
          return ::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
        })) {
      return win32Error(::GetLastError());
    }
    return Status::OK();
  }

 private:
  // Writes all of `data` from `offset` on; *done is the count stored.
  Status writeAt(uint64_t offset, std::string_view data, size_t* done) {
    if (handle_ == INVALID_HANDLE_VALUE || closedForWriting_) {
      return win32Error(ERROR_INVALID_HANDLE);
    }
    while (*done < data.size()) {
      DWORD count = 0;
      OVERLAPPED where = at(offset + *done);
      const auto chunk = static_cast<DWORD>(std::min(data.size() - *done, kMaxTransfer));
      if (!quietly(
              [&] { return ::WriteFile(handle_, data.data() + *done, chunk, &count, &where); })) {
        return win32Error(::GetLastError());
      }
      if (count == 0) return win32Error(ERROR_DISK_FULL);
      *done += count;
    }
    return Status::OK();
  }

  // Renamed while the handle is held, then closed; a file left without its
  // name is deleted.
  Status giveName(bool replacing, bool* placed) {
    *placed = false;
    if (!replacement_ || !closedForWriting_ || handle_ == INVALID_HANDLE_VALUE) {
      return win32Error(ERROR_INVALID_HANDLE);
    }
    const Replacement& replacement = *replacement_;
    const DWORD flags = (replacing ? MOVEFILE_REPLACE_EXISTING : 0) |
                        (replacement.durable ? MOVEFILE_WRITE_THROUGH : 0);
    auto move = [&] {
      return quietly([&] {
        return ::MoveFileExA(replacement.temporary.c_str(), replacement.target.c_str(), flags);
      });
    };
    // A file that another batch has just given the name keeps that batch's
    // handle a moment longer, which refuses the replacement meanwhile.
    bool moved = move();
    for (int tried = 0; !moved && replacing && tried < kReplaceTries; ++tried) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
      ::Sleep(kReplacePauseMilliseconds);
      moved = move();
    }
    if (!moved) {
      const DWORD error = ::GetLastError();
      discard();
      if (!replacing && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
        return Status::OK();
      }
      return win32Error(error);
    }
    *placed = true;
    quietly([&] { return ::CloseHandle(handle_); });
    handle_ = INVALID_HANDLE_VALUE;
    replacement_.reset();
    return Status::OK();
  }

  // Closes and deletes a file of openReplacing that has not got its name.
  void discard() {
    if (handle_ != INVALID_HANDLE_VALUE) quietly([&] { return ::CloseHandle(handle_); });
    handle_ = INVALID_HANDLE_VALUE;
    if (replacement_) {
      const std::string temporary = replacement_->temporary;
      quietly([&] { return ::DeleteFileA(temporary.c_str()); });
      replacement_.reset();
    }
  }

  HANDLE handle_;
  std::optional<FileIdentity> id_;  // empty for a device, which has none
  std::set<FileIdentity>* held_;    // nullptr for an inherited file, which no Files holds
  uint64_t position_ = 0;
  std::optional<Replacement> replacement_;  // for a file of openReplacing until named
  bool closedForWriting_ = false;
};

Status Win32Files::open(std::string_view name, Mode mode, std::unique_ptr<File>* file) {
  file->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;

  const bool reading = mode != Mode::kWriteEmptied;
  const bool shared = mode == Mode::kReadShared;
  // Share mode 0 is the exclusive use; a shared reader lets other readers
  // in, and keeps writers out, but lets another program replace or remove
  // the name meanwhile (a batch giving a log its name while another reads
  // the one before): the file read stays as it was. OPEN_ALWAYS rather than
  // CREATE_ALWAYS keeps the emptying a step of its own, taken only once the
  // open has succeeded and the file is known to be a disk file.
  HANDLE handle = quietly([&] {
    return ::CreateFileA(path.c_str(), reading ? GENERIC_READ : GENERIC_WRITE,
                         shared ? FILE_SHARE_READ | FILE_SHARE_DELETE : 0, nullptr,
                         reading ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  });
  if (handle == INVALID_HANDLE_VALUE) return openError(path.c_str(), ::GetLastError());
  auto refuse = [handle](DWORD error) {
    ::CloseHandle(handle);
    return win32Error(error);
  };

  std::optional<FileIdentity> id;
  BY_HANDLE_FILE_INFORMATION info;
  if (quietly([&] { return ::GetFileInformationByHandle(handle, &info); })) id = idOf(info);
  // Devices such as NUL cannot be emptied, and need not be; nor need a file
  // that is empty already.
  if (!reading && id && ::GetFileType(handle) == FILE_TYPE_DISK &&
      (info.nFileSizeHigh != 0 || info.nFileSizeLow != 0)) {
    if (quietly([&] { return ::SetFilePointer(handle, 0, nullptr, FILE_BEGIN); }) ==
            INVALID_SET_FILE_POINTER ||
        !quietly([&] { return ::SetEndOfFile(handle); })) {
      return refuse(::GetLastError());
    }
  }

  if (shared) id.reset();
  if (id) held_.insert(*id);
  *file = std::make_unique<Win32File>(handle, id, &held_);
  return Status::OK();
}

Status Win32Files::openError(const char* path, unsigned long error) {
  if (error == ERROR_SHARING_VIOLATION) {
    bool ours = false;
    HANDLE probe = openToIdentify(path);
    if (probe != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      if (::GetFileInformationByHandle(probe, &info)) ours = held_.count(idOf(info)) != 0;
      ::CloseHandle(probe);
    }
    return Status::Error(ours ? "the file is already open in this run"
                              : "the file is in use by another program");
  }
  if (error == ERROR_ACCESS_DENIED) {
    // Windows refuses to open a directory as a file rather than saying what
    // it is.
    const DWORD attributes = quietly([&] { return ::GetFileAttributesA(path); });
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Status::Error("Is a directory");
    }
  }
  return win32Error(error);
}

Status Win32Files::lookUp(std::string_view name, std::optional<FoundFile>* found) {
  found->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  HANDLE handle = openToIdentify(path.c_str());
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::OK()
                                                                          : win32Error(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = quietly([&] { return ::GetFileInformationByHandle(handle, &info); });
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!known) return win32Error(error);
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *found =
      FoundFile{idOf(info), directory ? 0 : uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow};
  return Status::OK();
}

Status Win32Files::makeDirectory(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  auto make = [&] { return quietly([&] { return ::CreateDirectoryA(path.c_str(), nullptr); }); };
  if (make()) return Status::OK();
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND && !parentOf(path).empty()) {
    Status parent = makeDirectory(parentOf(path));
    if (!parent.ok()) return parent;
    if (make()) return Status::OK();
    error = ::GetLastError();
  }
  if (error != ERROR_ALREADY_EXISTS) return win32Error(error);
  const DWORD attributes = quietly([&] { return ::GetFileAttributesA(path.c_str()); });
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32Error(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Status::Error("Not a directory");
  return Status::OK();
}

Status Win32Files::remove(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  // The name alone, never what a link reaches: wine's DeleteFile removes a
  // link's target, whatever its flags. An empty file is first renamed over
  // the name, which replaces a link itself, and is then what is deleted.
  const DWORD attributes = quietly([&] { return ::GetFileAttributesA(path.c_str()); });
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32Error(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return win32Error(ERROR_ACCESS_DENIED);
  std::unique_ptr<ReplacingFile> empty;
  Status opened = openReplacing(path, false, &empty);
  if (!opened.ok()) return opened;
  Status emptied = empty->close();
  if (emptied.ok()) emptied = empty->replace();
  if (!emptied.ok()) return emptied;
  if (quietly([&] { return ::DeleteFileA(path.c_str()); })) return Status::OK();
  return win32Error(::GetLastError());
}

Status Win32Files::openReplacing(std::string_view name, bool durable,
                                 std::unique_ptr<ReplacingFile>* file) {
  file->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  std::string temporary;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // CREATE_NEW: a name some other writer holds, or a leftover has, is
  // passed over for the next. A directory that is missing is made, once.
  bool directoryMade = false;
  while (handle == INVALID_HANDLE_VALUE) {
    temporary = temporaryNameFor(path, std::to_string(::GetCurrentProcessId()), temporarySerial++);
    handle = quietly([&] {
      return ::CreateFileA(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    });
    const DWORD error = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE || error == ERROR_FILE_EXISTS ||
        error == ERROR_ALREADY_EXISTS) {
      continue;
    }
    if (error == ERROR_PATH_NOT_FOUND && !directoryMade && !parentOf(path).empty()) {
      directoryMade = true;
      Status made = makeDirectory(parentOf(path));
      if (!made.ok()) return made;
      continue;
    }
    return win32Error(error);
  }
  std::optional<FileIdentity> id;
  BY_HANDLE_FILE_INFORMATION info;
  if (quietly([&] { return ::GetFileInformationByHandle(handle, &info); })) id = idOf(info);
  if (id) held_.insert(*id);
  *file = std::make_unique<Win32File>(handle, id, &held_, Replacement{path, temporary, durable});
  return Status::OK();
}

Status Win32Files::syncDirectory(std::string_view name) {
  std::string path;
  return usableFileName(name, &path);
}

Status Win32Files::listDirectory(std::string_view name, std::vector<std::string>* names) {
  names->clear();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  if (!isPathSeparator(path.back())) path += '\\';
  WIN32_FIND_DATAA found;
  HANDLE search = quietly([&] { return ::FindFirstFileA((path + "*").c_str(), &found); });
  if (search == INVALID_HANDLE_VALUE) return win32Error(::GetLastError());
  do {
    const std::string_view entry = found.cFileName;
    if (entry != "." && entry != "..") names->emplace_back(entry);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return Status::OK();
}

Status Win32Files::claimTemporaries(std::string_view name) { return removeLeftovers(name); }

// Once this run's workers have ended it holds none of its own temporary
// files: they are leftovers like any other.
Status Win32Files::releaseTemporaries(std::string_view name, bool cleaning) {
  return cleaning ? removeLeftovers(name) : Status::OK();
}

Status Win32Files::removeLeftovers(std::string_view name) {
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  if (!isPathSeparator(path.back())) path += '\\';
  WIN32_FIND_DATAA found;
  HANDLE search = quietly([&] { return ::FindFirstFileA((path + ".*").c_str(), &found); });
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? Status::OK() : win32Error(error);
  }
  std::vector<std::string> leftovers;
  do {
    if (isTemporaryName(found.cFileName)) leftovers.push_back(path + found.cFileName);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  for (const std::string& leftover : leftovers) {
    // No sharing at all: refused while any writer holds the file. A link
    // of that name is deleted itself, never what it reaches.
    HANDLE handle = quietly([&] {
      return ::CreateFileA(leftover.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    });
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  return Status::OK();
}

void* win32HandleOf(File& file) {
  auto* ours = dynamic_cast<Win32File*>(&file);
  return ours != nullptr ? ours->handle() : nullptr;
}

std::unique_ptr<File> fileOfInheritedHandle(void* handle) {
  return std::make_unique<Win32File>(static_cast<HANDLE>(handle), std::nullopt, nullptr);
}

}  // namespace fitsfloat
