// The test platform on Windows: processes through CreateProcessW with pipes,
// file times and attributes through the file API. Paths and arguments are
// UTF-8 and reach the wide calls as UTF-16. Paths may come with '/'
// separators (the temporary directories use them) or as the Linux absolute
// paths that a build under Wine hands over; both are turned into native ones.

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

#include <cstdlib>

#include "platform/wide_path_win32.h"
#include "support/run_program.h"

namespace kestrino {
namespace test {
namespace {

// The program's path as the build hands it over: under Wine that is a host
// path, "/a/b", which Windows reaches as "Z:\a\b" (Z: is the host's root).
std::string ProgramPath(const std::string& path) {
  if (path.size() > 1 && path[0] == '/' && path[1] != '/') return NativePath("Z:" + path);
  return NativePath(path);
}

// Quotes one argument so that the C runtime's command-line splitting gives it
// back unchanged: backslashes count only in front of a quote.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(2 * backslashes + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

struct PipeReader {
  HANDLE pipe;
  std::string* sink;
};

DWORD WINAPI DrainPipe(LPVOID context) {
  const PipeReader* reader = static_cast<const PipeReader*>(context);
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    reader->sink->append(buffer, n);
  }
  return 0;
}

// A pipe whose write end the child inherits and whose read end it does not.
void MakePipe(HANDLE* read_end, HANDLE* write_end) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(read_end, write_end, &inherit, 0) ||
      !SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0)) {
    std::abort();
  }
}

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;  // 100 ns units

int64_t Nanoseconds(const FILETIME& time) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kUnixEpochAsFileTime) * 100;
}

FILETIME FileTimeOfUnixSeconds(int64_t seconds, int64_t hundreds_of_ns) {
  const uint64_t ticks =
      static_cast<uint64_t>(seconds * 10000000LL + hundreds_of_ns + kUnixEpochAsFileTime);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

HANDLE OpenForAttributes(const std::string& path, DWORD access) {
  return CreateFileW(WideFromUtf8(NativePath(path)).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::string NativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

// The native search yields entries in the file system's order, which is not
// sorted under Wine and need not be elsewhere.
bool SearchOrderIsSorted() { return false; }

// Nothing in the Win32 calls asks a read not to move the access time, and
// Wine's reads move it whenever the host's mount options do.
bool ReadingKeepsAccessTime() { return false; }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& working_directory) {
  RunResult result;
  const std::string executable = ProgramPath(program);
  std::string command_line = QuoteArgument(executable);
  for (const std::string& arg : args) command_line += " " + QuoteArgument(arg);

  HANDLE out_read, out_write, err_read, err_write;
  MakePipe(&out_read, &out_write);
  MakePipe(&err_read, &err_write);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE no_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = no_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process = {};
  const std::wstring directory = WideFromUtf8(NativePath(working_directory));
  std::wstring mutable_command_line =
      WideFromUtf8(command_line);  // CreateProcessW may write into it
  const BOOL started = CreateProcessW(
      WideFromUtf8(executable).c_str(), &mutable_command_line[0], nullptr, nullptr, TRUE, 0,
      nullptr, directory.empty() ? nullptr : directory.c_str(), &startup, &process);
  // Only the child may hold the write ends now, so the reads end with it.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (no_input != INVALID_HANDLE_VALUE) CloseHandle(no_input);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    result.exit_status = 127;
    result.err = "CreateProcessW failed for " + command_line;
    return result;
  }

  PipeReader err_reader = {err_read, &result.err};
  const HANDLE err_thread = CreateThread(nullptr, 0, DrainPipe, &err_reader, 0, nullptr);
  if (err_thread == nullptr) std::abort();
  PipeReader out_reader = {out_read, &result.out};
  DrainPipe(&out_reader);
  WaitForSingleObject(err_thread, INFINITE);
  CloseHandle(err_thread);
  CloseHandle(out_read);
  CloseHandle(err_read);

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.exit_status = static_cast<int>(code);
  return result;
}

void SetStateFolderForRuns(const std::string& folder) {
  std::wstring wide = WideFromUtf8(folder);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  SetEnvironmentVariableW(L"LOCALAPPDATA", wide.c_str());
}

int ExitStatusOf(int entry_result) { return entry_result; }

std::string NativeLines(const std::string& text) {
  std::string native;
  native.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') native.push_back('\r');
    native.push_back(c);
  }
  return native;
}

FileTimes GetFileTimes(const std::string& path) {
  FileTimes times;
  const HANDLE file = OpenForAttributes(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return times;
  FILETIME creation, access, write;
  if (GetFileTime(file, &creation, &access, &write)) {
    times.creation = Nanoseconds(creation);
    times.access = Nanoseconds(access);
    times.modification = Nanoseconds(write);
  }
  CloseHandle(file);
  return times;
}

void SetPastFileTimes(const std::string& path) {
  const HANDLE file = OpenForAttributes(path, FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return;
  const FILETIME creation = FileTimeOfUnixSeconds(900000000, 1111111);
  const FILETIME access = FileTimeOfUnixSeconds(1000000000, 1234567);
  const FILETIME write = FileTimeOfUnixSeconds(1100000000, 9876543);
  SetFileTime(file, &creation, &access, &write);
  CloseHandle(file);
}

void MakeReadOnly(const std::string& path) {
  const std::wstring native = WideFromUtf8(NativePath(path));
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(native.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
}

ReaderHold::ReaderHold(const std::string& path) : fd_(-1) {
  if (_wsopen_s(&fd_, WideFromUtf8(NativePath(path)).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR,
                0) != 0) {
    fd_ = -1;
  }
}

ReaderHold::~ReaderHold() {
  if (fd_ >= 0) _close(fd_);
}

}  // namespace test
}  // namespace kestrino
