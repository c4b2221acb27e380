// command_line_windows.cpp - the command line's needs on Windows: the
// wildcards the command prompt leaves to its programs, and the console
// window that Explorer opens for a run and closes after it.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cwchar>

#include "platform/platform.h"
#include "platform/windows_detail.h"
// After windows.h, which it needs.
#include <tlhelp32.h>

namespace vostrel::platform {

namespace {

// Where the folder part of `argument` ends: after its last slash of either
// kind, or after a drive's colon.
std::size_t folder_end(const std::wstring& argument) {
  const std::size_t separator = argument.find_last_of(L"\\/");
  if (separator != std::wstring::npos) return separator + 1;
  return argument.size() >= 2 && argument[1] == L':' ? 2 : 0;
}

// True when the process that started this one is still there: Explorer
// (or a launcher such as start) is; a program started from outside the
// system's processes (Wine's from a Unix terminal) has no such parent.
bool started_by_a_live_process() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && parent == 0;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  bool found = false;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && parent != 0 && !found;
       more = Process32NextW(snapshot, &entry)) {
    found = entry.th32ProcessID == parent;
  }
  CloseHandle(snapshot);
  return found;
}

bool by_name(const std::wstring& a, const std::wstring& b) {
  // As the system orders names: case does not count, nor does the locale.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

}  // namespace

std::vector<std::string> names_matching(const std::string& argument) {
  const std::wstring pattern = detail::wide(argument);
  const std::size_t folder = folder_end(pattern);
  if (pattern.find_first_of(L"*?", folder) == std::wstring::npos) return {argument};

  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return {argument};
  do {
    // Folders are no input; . and .. match *.* too.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      names.emplace_back(found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (names.empty()) return {argument};

  std::sort(names.begin(), names.end(), by_name);
  std::vector<std::string> matches(names.size());
  const std::wstring prefix = pattern.substr(0, folder);
  std::transform(names.begin(), names.end(), matches.begin(),
                 [&prefix](const std::wstring& name) { return text_from_utf16(prefix + name); });
  return matches;
}

bool console_closes_with_run() {
  // A prompt or a script shares its console with the run; Explorer makes
  // one for the run alone. Redirected standard handles mean a script.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(which), &mode)) return false;
  }
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1 && started_by_a_live_process();
}

void wait_for_enter() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  SetConsoleMode(input, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  FlushConsoleInputBuffer(input);
  wchar_t line[64];
  DWORD got = 0;
  // Reads until the line ends: a long line comes in several pieces.
  while (ReadConsoleW(input, line, 64, &got, nullptr) && got > 0) {
    if (std::wmemchr(line, L'\n', got) != nullptr) break;
  }
}

bool identity_of(const std::string& name, file_identity& identity) {
  // Only the attributes are asked for, and every kind of sharing allowed,
  // so that a file another program holds can still be told; a directory
  // opens only with backup semantics.
  const HANDLE file = CreateFileW(detail::wide(name).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

namespace {
bool closed_at_start[3] = {};  // handles 0-2, as note_closed_standard_handles found them
}  // namespace

void note_closed_standard_handles() {
  for (int fd = 0; fd <= 2; ++fd)
    closed_at_start[fd] = detail::os_handle(fd) == INVALID_HANDLE_VALUE;
}

bool was_closed_at_start(int handle) {
  return handle >= 0 && handle <= 2 && closed_at_start[handle];
}

bool is_terminal(int handle) {
  // Not _isatty, which says so of NUL and every other character device.
  DWORD mode = 0;
  return GetConsoleMode(detail::os_handle(handle), &mode) != 0;
}

void binary_mode(int handle) { _setmode(handle, _O_BINARY); }

std::int64_t position_of(int handle) {
  if (GetFileType(detail::os_handle(handle)) != FILE_TYPE_DISK) return -1;
  const __int64 at = _lseeki64(handle, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

}  // namespace vostrel::platform
