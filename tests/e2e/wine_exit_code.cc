// Runs a Windows program and writes its exit code to a file, for wine-run:
//   wine_exit_code.exe STATUS-FILE PROGRAM [ARGUMENT...]
// Under wine the exit status of a program's Unix process is not always its
// exit code: the wine server kills a process that has not gone a second after
// its last thread ended, which a busy machine can make happen. Asked from
// here, the code comes from the wine server itself. The program shares this
// process's console and standard handles; the console's interrupt keys are
// left to it.
#include <windows.h>

#include <cstdio>
#include <string_view>

namespace {

// Ctrl+C and Ctrl+Break reach every process of the console; this one waits on.
BOOL WINAPI waitOn(DWORD) { return TRUE; }

// The command line after its first word, which may be quoted.
const wchar_t* afterFirstWord(const wchar_t* line) {
  while (*line == L' ' || *line == L'\t') ++line;
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: wine_exit_code STATUS-FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 125;
  }
  ::SetConsoleCtrlHandler(waitOn, TRUE);
  // The program's command line is this one's after the status file, as is:
  // in UTF-16, as the system holds it, so that names in any script pass.
  wchar_t* command = const_cast<wchar_t*>(afterFirstWord(afterFirstWord(::GetCommandLineW())));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A start that failed left nothing behind: it is tried again before the
  // run is given up. Only a run given up says so, since tests read what the
  // program alone wrote to standard error.
  DWORD errors[3] = {};
  for (DWORD& error : errors) {
    if (::CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                         &process)) {
      break;
    }
    error = ::GetLastError();
    if (&error == &errors[2]) {
      std::fprintf(stderr, "wine_exit_code: cannot start %s (errors %lu, %lu, %lu)\n", argv[2],
                   errors[0], errors[1], errors[2]);
      return 125;
    }
  }
  DWORD code = 125;
  if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.hProcess, &code)) {
    std::fprintf(stderr, "wine_exit_code: no exit code for %s (error %lu)\n", argv[2],
                 ::GetLastError());
    return 125;
  }
  // Written and closed before this process ends: whatever then happens to
  // it, the code is in the file.
  if (std::FILE* status = std::fopen(argv[1], "w")) {
    std::fprintf(status, "%lu\n", code);
    std::fclose(status);
  }
  return static_cast<int>(code);
}
