/*
 * Makes failed Status values from Windows error codes, both overloads taking their wording from
 * errorText, which asks the system only for codes outside its switch.
 */
#include "platform/win32_error.h"

#include <windows.h>

#include <string>

namespace fitsfloat {
namespace {

std::string errorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_INVALID_HANDLE:
      return "Bad file descriptor";
  }
  char text[512];
  // Without IGNORE_INSERTS a message holding %1 would call for arguments, and none are passed. On
  // failure the length is 0, so the unset buffer is not read.
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // If only these characters are there, npos + 1 wraps to 0 and everything is erased, which leads
  // to the number.
  message.erase(message.find_last_not_of(" .\r\n") + 1);
  return message.empty() ? "system error " + std::to_string(error) : message;
}

}  // namespace

Status win32Error(unsigned long error) { return Status::Error(errorText(error)); }

Status win32Error(const char* call, unsigned long error) {
  return Status::Error(std::string(call) + " failed: " + errorText(error));
}

}  // namespace fitsfloat
