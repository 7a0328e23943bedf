// The platform objects of Windows.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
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
  // GetConsoleMode succeeds only on a console handle, so standard error redirected to a file or
  // pipe gives false; the mode it stores is not used.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

// `text`, in the program's code page, as UTF-16.
std::wstring wideOf(std::string_view text) {
  const int bytes = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  std::wstring wide(::MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

}  // namespace

// Bytes written to a console are read in its own code page (437 or 850 on
// most), not the program's: a console is given the characters instead.
void writeStandardError(std::string_view text) {
  const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(console, &mode)) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return;
  }
  // The line ends that the C runtime writes to a stream of text.
  std::string lines;
  for (const char c : text) lines.append(c == '\n' ? "\r\n" : std::string_view(&c, 1));
  const std::wstring wide = wideOf(lines);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 1 << 15));
    if (!::WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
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
