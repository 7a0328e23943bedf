// Windows has no fork: the child is the program's own .exe started again,
// told by its command line that it is a child, which handles it inherited
// (the input file, the write ends of the two pipes) and what to do. Only
// those handles are inherited, so that children started from several threads
// at once never hold each other's pipes open. The child runs in a job of the
// caller's, which keeps its memory limit and ends it when the caller's
// handle of the job closes, however the caller ends.
#include <windows.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/files_win32.h"
#include "platform/win32_error.h"

namespace fitsfloat {
namespace {

// What the child's command line starts with, after the program's name.
constexpr char kChildMark[] = "--fitsfloat-child";

// How the child ends when its work fails, and when it ran out of memory.
// Neither is an exception's code (0xC...), nor 3, abort()'s.
constexpr DWORD kExitWorkFailed = 120;
constexpr DWORD kExitOutOfMemory = 121;

// abort() ends a program with this code.
constexpr DWORD kExitAbort = 3;

// The pipe's capacity, a hint: large enough that the child runs a few blocks
// ahead of the reader, so that neither waits on the other.
constexpr DWORD kPipeBytes = 1 << 20;

// The memory a new start of the program commits before its work begins,
// allowed on top of the work's own limit.
constexpr uint64_t kStartMemory = uint64_t{32} << 20;

// The name of the exception whose code a crashed process ended with.
std::string exceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "misaligned data";
    case 0xC0000409:  // STATUS_STACK_BUFFER_OVERRUN, also the code of a fail-fast end
      return "stack buffer overrun";
    case 0xC0000374:  // STATUS_HEAP_CORRUPTION
      return "heap corruption";
  }
  char text[32];
  std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
  return text;
}

class HandleWriter : public ChildPipe {
 public:
  explicit HandleWriter(HANDLE handle) : handle_(handle) {}

  bool write(const void* bytes, size_t count) override {
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<size_t>(count, kPipeBytes));
      if (!::WriteFile(handle_, at, chunk, &written, nullptr)) return false;
      at += written;
      count -= written;
    }
    return true;
  }

 private:
  HANDLE handle_;
};

// The child's end at an exception nothing handled: at once, with the
// exception's code as its exit code, which the caller names. No dialog, no
// debugger.
LONG WINAPI endByException(EXCEPTION_POINTERS* exception) {
  ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

bool parseHandle(const char* text, HANDLE* handle) {
  uintptr_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value == 0) return false;
  *handle = reinterpret_cast<HANDLE>(value);
  return true;
}

std::string handleText(HANDLE handle) {
  return std::to_string(reinterpret_cast<uintptr_t>(handle));
}

// The program's own .exe.
Status programPath(std::wstring* path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), buffer.size());
    if (length == 0) return win32Error("GetModuleFileNameW", ::GetLastError());
    if (length < buffer.size()) {
      path->assign(buffer.data(), length);
      return Status::OK();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The handles a failed start must not leave behind; closed unless released.
class Handles {
 public:
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    for (HANDLE handle : handles_) {
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
  }
  // A place for one more, which stays where it is as more are added.
  HANDLE& add() { return handles_.emplace_back(nullptr); }
  // Leaves them all open, for their new owner to close.
  void release() { handles_.clear(); }

 private:
  std::deque<HANDLE> handles_;
};

// The job the child runs in: within its memory limit, ended by the system
// when the caller's handle of it closes, however the caller ends.
Status makeJob(const ChildProcess::Limits& limits, HANDLE* job) {
  *job = ::CreateJobObjectW(nullptr, nullptr);
  if (*job == nullptr) return win32Error("CreateJobObject", ::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION jobLimits{};
  jobLimits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                               JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                               JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  jobLimits.ProcessMemoryLimit = static_cast<SIZE_T>(limits.extraAddressSpace + kStartMemory);
  if (!::SetInformationJobObject(*job, JobObjectExtendedLimitInformation, &jobLimits,
                                 sizeof jobLimits)) {
    return win32Error("SetInformationJobObject", ::GetLastError());
  }
  return Status::OK();
}

// What passes between the caller and the child: the caller's ends, and the
// child's, which it inherits.
struct Channels {
  HANDLE data = nullptr;         // the reading end of the child's results, overlapped
  HANDLE messages = nullptr;     // the reading end of the work's failure message
  HANDLE readDone = nullptr;     // the event of the overlapped reads
  HANDLE fileEnd = nullptr;      // the child's: the input file
  HANDLE dataEnd = nullptr;      // the child's: the writing end of the results
  HANDLE messagesEnd = nullptr;  // the child's: the writing end of the message
};

// Makes the channels to a child that reads the file `source`: the caller's
// ends kept in `callerEnds`, the child's in `childEnds`, both closed by their
// owners if the start fails.
Status makeChannels(HANDLE source, Handles& callerEnds, Handles& childEnds, Channels* channels) {
  // The results come through a named pipe, the only kind whose reads can
  // wait with a time limit; its name is this process's and this child's.
  static std::atomic<unsigned long> children{0};
  const std::wstring pipeName = L"\\\\.\\pipe\\fitsfloat-" +
                                std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(children++);
  HANDLE& data = callerEnds.add();
  data = ::CreateNamedPipeW(
      pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kPipeBytes, 0, nullptr);
  if (data == INVALID_HANDLE_VALUE) return win32Error("CreateNamedPipe", ::GetLastError());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE& dataEnd = childEnds.add();
  dataEnd =
      ::CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
  if (dataEnd == INVALID_HANDLE_VALUE) return win32Error("CreateFile", ::GetLastError());
  HANDLE& messages = callerEnds.add();
  HANDLE& messagesEnd = childEnds.add();
  if (!::CreatePipe(&messages, &messagesEnd, nullptr, 0) ||
      !::SetHandleInformation(messagesEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return win32Error("CreatePipe", ::GetLastError());
  }
  HANDLE& fileEnd = childEnds.add();
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &fileEnd, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return win32Error("DuplicateHandle", ::GetLastError());
  }
  HANDLE& readDone = callerEnds.add();
  readDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (readDone == nullptr) return win32Error("CreateEvent", ::GetLastError());
  *channels = {data, messages, readDone, fileEnd, dataEnd, messagesEnd};
  return Status::OK();
}

// The child's command line: the program, the mark of a child, the handles
// it inherits and the work's argument, which has no spaces or quotes.
std::wstring childCommandLine(const std::wstring& program, const Channels& channels,
                              const std::string& argument) {
  const std::string words = std::string(kChildMark) + " " + handleText(channels.fileEnd) + " " +
                            handleText(channels.dataEnd) + " " + handleText(channels.messagesEnd) +
                            " " + argument;
  return L"\"" + program + L"\" " + std::wstring(words.begin(), words.end());
}

// Starts `program` as a child, suspended, with the child's ends of
// `channels` as the only handles it inherits.
Status startSuspended(const std::wstring& program, const Channels& channels,
                      const std::string& argument, PROCESS_INFORMATION* started) {
  HANDLE inherited[] = {channels.fileEnd, channels.dataEnd, channels.messagesEnd};
  SIZE_T attributesSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
  std::vector<unsigned char> attributesBytes(attributesSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributesBytes.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributesSize)) {
    return win32Error("InitializeProcThreadAttributeList", ::GetLastError());
  }
  const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  inherited, sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // No standard handles: the child has nothing to say but through its pipes.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.lpAttributeList = attributes;
  std::wstring commandLine = childCommandLine(program, channels, argument);
  const BOOL created =
      listed && ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                                 nullptr, nullptr, &startup.StartupInfo, started);
  const DWORD createError = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) return win32Error("CreateProcess", createError);
  return Status::OK();
}

// Puts the suspended child into `job` before it runs a single instruction
// of its own, then lets it run. A child the job does not take is ended.
Status resumeInJob(HANDLE job, const PROCESS_INFORMATION& started) {
  if (!::AssignProcessToJobObject(job, started.hProcess)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(started.hProcess, 1);
    ::WaitForSingleObject(started.hProcess, INFINITE);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return win32Error("AssignProcessToJobObject", error);
  }
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  return Status::OK();
}

}  // namespace

struct ChildProcess::System {
  HANDLE process;
  HANDLE job;
  HANDLE data;      // the reading end of the child's results, for overlapped reads
  HANDLE messages;  // the reading end of the work's failure message
  HANDLE readDone;  // the event of the overlapped reads
  int silenceSeconds;
  bool reaped = false;
  DWORD exitCode = 0;  // once reaped
};

ChildProcess::ChildProcess(std::unique_ptr<System> system) : system_(std::move(system)) {}

bool ChildProcess::serveWhenAsked(Work work, int* exitCode) {
  if (__argc != 6 || std::strcmp(__argv[1], kChildMark) != 0) return false;
  // A fault ends the child without a dialog that would wait for a user.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(endByException);
  HANDLE file = nullptr;
  HANDLE data = nullptr;
  HANDLE messages = nullptr;
  if (!parseHandle(__argv[2], &file) || !parseHandle(__argv[3], &data) ||
      !parseHandle(__argv[4], &messages)) {
    *exitCode = EXIT_FAILURE;
    return true;
  }
  ChildInput input;
  input.reopened = fileOfInheritedHandle(file);
  HandleWriter pipe(data);
  try {
    Status status = work(input, __argv[5], pipe);
    if (status.ok()) {
      *exitCode = 0;
    } else {
      HandleWriter(messages).write(status.message().data(), status.message().size());
      *exitCode = kExitWorkFailed;
    }
  } catch (const std::bad_alloc&) {
    *exitCode = kExitOutOfMemory;
  }
  return true;
}

Status ChildProcess::start(Work work, File& /*input*/, File& systemFile,
                           const std::string& argument, const Limits& limits,
                           std::unique_ptr<ChildProcess>* child) {
  child->reset();
  // The work is the one the program serves (serveWhenAsked): the child
  // needs no word of it.
  (void)work;
  HANDLE source = win32HandleOf(systemFile);
  if (source == nullptr) return Status::Error("cannot be given to another process");
  if (argument.empty() || argument.find_first_of(" \t\"\\") != std::string::npos) {
    return Status::Error("cannot be decompressed: an argument the child cannot be given");
  }
  std::wstring program;
  Status status = programPath(&program);
  if (!status.ok()) return status;

  Handles callerHandles;  // the caller's, closed if the start fails
  Handles childHandles;   // the child's inheritable ends, closed once it has them
  HANDLE& job = callerHandles.add();
  Channels channels;
  PROCESS_INFORMATION started{};
  status = makeJob(limits, &job);
  if (status.ok()) status = makeChannels(source, callerHandles, childHandles, &channels);
  if (status.ok()) status = startSuspended(program, channels, argument, &started);
  if (status.ok()) status = resumeInJob(job, started);
  if (!status.ok()) return status;
  child->reset(new ChildProcess(
      std::unique_ptr<System>(new System{started.hProcess, job, channels.data, channels.messages,
                                         channels.readDone, limits.silenceSeconds})));
  callerHandles.release();  // the child's now
  return Status::OK();
}

ChildProcess::~ChildProcess() {
  System& system = *system_;
  if (!system.reaped) {
    ::TerminateJobObject(system.job, 1);
    ::WaitForSingleObject(system.process, INFINITE);
  }
  for (HANDLE handle :
       {system.process, system.job, system.data, system.messages, system.readDone}) {
    ::CloseHandle(handle);
  }
}

Status ChildProcess::read(void* buffer, size_t n, bool* broke) {
  *broke = false;
  System& system = *system_;
  auto* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    if (system.reaped) return reap(broke);
    OVERLAPPED overlapped{};
    overlapped.hEvent = system.readDone;
    ::ResetEvent(system.readDone);
    const auto wanted = static_cast<DWORD>(std::min<size_t>(n - done, kPipeBytes));
    DWORD got = 0;
    if (!::ReadFile(system.data, at + done, wanted, &got, &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) return reap(broke);
      if (error != ERROR_IO_PENDING) return win32Error("ReadFile", error);
      // The read ends with data, with the child's end, or with silence.
      // The child's end is watched as well as the pipe's: another process
      // that inherited the pipe's write end by mistake would keep it open.
      HANDLE events[] = {system.readDone, system.process};
      const DWORD waited = ::WaitForMultipleObjects(2, events, FALSE, system.silenceSeconds * 1000);
      const DWORD waitError = waited == WAIT_FAILED ? ::GetLastError() : 0;
      if (waited != WAIT_OBJECT_0) ::CancelIoEx(system.data, &overlapped);
      if (!::GetOverlappedResult(system.data, &overlapped, &got, TRUE)) {
        const DWORD resultError = ::GetLastError();
        if (resultError == ERROR_BROKEN_PIPE) return reap(broke);
        if (resultError != ERROR_OPERATION_ABORTED) return win32Error("ReadFile", resultError);
      }
      if (got == 0 && waited == WAIT_TIMEOUT) {
        ::TerminateJobObject(system.job, 1);
        reap(broke);
        return Status::Error("no data for " + std::to_string(system.silenceSeconds) + " s");
      }
      if (got == 0 && waited == WAIT_OBJECT_0 + 1) return reap(broke);
      if (got == 0 && waited == WAIT_FAILED) return win32Error("WaitForMultipleObjects", waitError);
    }
    done += got;
    bytesRead_ += got;
  }
  return Status::OK();
}

Status ChildProcess::reap(bool* broke) {
  *broke = true;
  System& system = *system_;
  if (!system.reaped) {
    ::WaitForSingleObject(system.process, INFINITE);
    if (!::GetExitCodeProcess(system.process, &system.exitCode)) system.exitCode = 0;
    system.reaped = true;
  }
  const DWORD code = system.exitCode;
  if (code >= 0xC0000000) return Status::Error(exceptionName(code));
  if (code == kExitAbort) return Status::Error("abort");
  if (code == kExitOutOfMemory) return Status::Error("it needed more memory than its limit");
  if (code == kExitWorkFailed) {
    // All the child wrote is in the pipe by now: only that is read, without
    // waiting for an end of the pipe that another process might delay.
    std::string message;
    char chunk[512];
    DWORD waiting = 0;
    DWORD got = 0;
    while (::PeekNamedPipe(system.messages, nullptr, 0, nullptr, &waiting, nullptr) &&
           waiting > 0 && ::ReadFile(system.messages, chunk, sizeof chunk, &got, nullptr) &&
           got > 0) {
      message.append(chunk, got);
    }
    *broke = false;
    return Status::Error(message);
  }
  return Status::Error("ended after " + std::to_string(bytesRead_) + " bytes");
}

}  // namespace fitsfloat
