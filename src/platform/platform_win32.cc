// The platform objects of Windows.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/console_win32.h"
#include "platform/file_name.h"
#include "platform/files_win32.h"
#include "platform/platform.h"
#include "platform/win32_error.h"

namespace fitsfloat {

std::unique_ptr<Files> makeFiles() { return std::make_unique<Win32Files>(); }

std::unique_ptr<Console> makeConsole() { return std::make_unique<Win32Console>(); }

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

class HandleSource : public ByteSource {
 public:
  HandleSource(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
  ~HandleSource() override {
    if (owned_) ::CloseHandle(handle_);
  }
  Status read(char* buffer, size_t n, size_t* got) override {
    *got = 0;
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (::ReadFile(handle_, buffer, wanted, &count, nullptr) != 0) {
      *got = count;
      return Status::OK();
    }
    // The writer of a pipe closing its end is the input's end, not a failure.
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE) return Status::OK();
    return win32Error("ReadFile", error);
  }

 private:
  HANDLE handle_;
  bool owned_;
};

}  // namespace

Status openSharedReading(std::string_view name, std::unique_ptr<ByteSource>* source) {
  source->reset();
  std::string path;
  Status usable = usableFileName(name, &path);
  if (!usable.ok()) return usable;
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32Error(::GetLastError());
  *source = std::make_unique<HandleSource>(handle, true);
  return Status::OK();
}

std::unique_ptr<ByteSource> standardInput() {
  return std::make_unique<HandleSource>(::GetStdHandle(STD_INPUT_HANDLE), false);
}

}  // namespace fitsfloat
