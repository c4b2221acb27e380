// output_file_windows.cpp - what the output file is made with over the
// Windows C runtime: hidden private files that vanish with their handle
// until they are kept, naming and removing them, the old file opened,
// locked and emptied, times, the temporary folder, and the removal of an
// unfinished output at Ctrl-C, Ctrl-Break or when the console closes.
// Which of these a run takes, and when, is the front end's.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_detail.h"
#include "platform/write_gate.h"

namespace vostrel::platform {

using detail::errno_from;
using detail::os_handle;

namespace {

// --- removal of an unfinished output at Ctrl-C, Ctrl-Break or close ------
//
// The console runs the handler on a thread of its own while the program
// goes on, so it reads only these; the name is written while cleanup_armed
// is 0 and armed only once it is whole. The writer may be writing the very
// handle it empties, at the position it moves: it closes the write gate and
// waits for the write under way first (write_gate.h).

volatile LONG cleanup_armed = 0;
wchar_t cleanup_name[MAX_PATH + 1];
HANDLE cleanup_handle = INVALID_HANDLE_VALUE;  // the old file written in place

// How long the handler waits for a write under way: one write takes
// milliseconds, unless its file system hangs.
constexpr int write_patience_ms = 5000;

BOOL WINAPI remove_on_console_event(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) &&
      cleanup_armed) {
    // A write that did not end in time may still land on the emptied file.
    (void)detail::stop_writes(write_patience_ms);
    // A hidden file is open for deletion by others too, so this works while
    // the program still writes it; its name goes at once or at exit. An old
    // file written in place is open without that: it is emptied first, so
    // that where its name stays it does not look finished.
    if (cleanup_handle != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER start{};
      if (SetFilePointerEx(cleanup_handle, start, nullptr, FILE_BEGIN)) {
        SetEndOfFile(cleanup_handle);
      }
    }
    DeleteFileW(cleanup_name);
  }
  return FALSE;  // the default handling then ends the process as usual
}

}  // namespace

void detail::pause_a_millisecond() { Sleep(1); }

void detail::wait_for_the_end() {
  for (;;) Sleep(INFINITE);
}

void clean_up_on_signal(const std::string& name, int handle) {
  InterlockedExchange(&cleanup_armed, 0);
  if (name.empty()) return;
  // Called as an output is dropped too, where memory may be short: without
  // the room to convert the name, nothing is armed.
  std::wstring wide;
  try {
    wide = detail::wide(name);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (wide.empty() || wide.size() >= sizeof cleanup_name / sizeof cleanup_name[0]) return;
  std::memcpy(cleanup_name, wide.c_str(), (wide.size() + 1) * sizeof cleanup_name[0]);
  cleanup_handle = handle >= 0 ? os_handle(handle) : INVALID_HANDLE_VALUE;
  InterlockedExchange(&cleanup_armed, 1);
}

void detail::arm_cleanup_on_console_events() {
  SetConsoleCtrlHandler(remove_on_console_event, TRUE);
}

// The DOS device names (con, nul, aux.txt, com1 and the like) by the
// system's own path rules, which make them \\.\NAME, and the console's
// two names, which CreateFile takes as they are. The rules are asked rather
// than a handle opened to the name: opening a serial port or a printer can
// act on it, and a device name is no file name even when nothing answers.
bool detail::names_a_device(const std::string& name) {
  if (_stricmp(name.c_str(), "CONIN$") == 0 || _stricmp(name.c_str(), "CONOUT$") == 0) return true;
  wchar_t full[MAX_PATH + 1];
  const DWORD length = GetFullPathNameW(detail::wide(name).c_str(), MAX_PATH + 1, full, nullptr);
  return length > 4 && length <= MAX_PATH && std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}

namespace {

// Marks the open file `h` (opened with DELETE access) to vanish as its last
// handle closes, or takes that mark away. Set from creation on, it makes
// the system remove the file however the process ends, a hard kill too.
bool delete_on_close(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Whether the file open as `h` is marked to vanish with its last handle.
bool marked_to_vanish(HANDLE h) {
  FILE_STANDARD_INFO info;
  return GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
         info.DeletePending;
}

// True when another program holds `name` open without letting it be
// deleted or renamed, so that it cannot be replaced.
bool held_open_elsewhere(const std::string& name) {
  const HANDLE h = CreateFileW(detail::wide(name).c_str(), DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Seconds and nanoseconds since 1970-01-01 UTC as a file time (100-nanosecond
// ticks since 1601-01-01 UTC).
FILETIME file_time(std::int64_t seconds, std::int32_t nanoseconds) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds * 10000000 + nanoseconds / 100 +
                                                         std::int64_t{116444736000000000});
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

}  // namespace

int output_name_problem(const std::string& name) {
  if (name.empty()) return ENOENT;
  // Explorer's text for a device name given as a file name.
  if (detail::names_a_device(name)) return detail::windows_error(ERROR_BAD_DEVICE);
  const DWORD attributes = GetFileAttributesW(detail::wide(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  if (held_open_elsewhere(name)) return detail::windows_error(ERROR_SHARING_VIOLATION);
  return 0;
}

// Windows has no file without a name.
int open_unnamed(const std::string&, private_use, int& error) {
  error = ENOENT;
  return -1;
}

std::string hidden_name_candidate() {
  static LONG counter = 0;
  char buffer[32];
  const unsigned long salt =
      GetTickCount() ^ (static_cast<unsigned long>(InterlockedIncrement(&counter)) * 2654435761u);
  std::snprintf(buffer, sizeof buffer, ".vostrel-%08lx-%08lx", GetCurrentProcessId(), salt);
  return buffer;
}

// Its permissions follow the folder's, as any new file's do. Others may
// delete it while it is open, so that the console handler can remove it
// mid-write.
int create_private_file(const std::string& name, private_use use, int& error) {
  const DWORD access =
      (use == private_use::staging ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE) | DELETE;
  const DWORD attributes = use == private_use::staging
                               ? FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY
                               : FILE_ATTRIBUTE_HIDDEN;
  const HANDLE h = CreateFileW(detail::wide(name).c_str(), access, FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = errno_from(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(detail::wide(name).c_str());
    error = EMFILE;
    return -1;
  }
  // Where the system refuses the mark, the file is removed as before: by
  // the program, or at Ctrl-C by the console handler.
  delete_on_close(h, true);
  return fd;
}

bool keep_on_close(int handle, int& error) {
  const HANDLE h = os_handle(handle);
  // Cleared whether or not the system reports the mark (Wine reports none
  // before the close); a refusal matters only where the mark is there.
  if (delete_on_close(h, false) || !marked_to_vanish(h)) return true;
  error = errno_from(GetLastError());
  return false;
}

bool link_unnamed(int, const std::string&, int& error) {
  error = ENOENT;
  return false;
}

bool rename_file(const std::string& from, const std::string& to, bool replacing, int& error) {
  std::wstring source;
  std::wstring target;
  try {
    source = detail::wide(from);
    target = detail::wide(to);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;  // the file is dropped then, by remove_name
    return false;
  }
  SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);  // no longer hidden
  const DWORD how = replacing ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : 0;
  if (MoveFileExW(source.c_str(), target.c_str(), how)) return true;
  error = errno_from(GetLastError());
  return false;
}

namespace {

// A name as the system's UTF-16 calls take it, converted without the heap:
// a finished output whose naming failed is removed with it, and memory may
// be gone by then. A name too long for it is cut short, and so not found.
struct unheaped_name {
  using value_type = wchar_t;
  wchar_t units[32768];
  std::size_t count = 0;

  void reserve(std::size_t) {}
  unheaped_name& operator+=(wchar_t unit) {
    if (count + 1 < sizeof units / sizeof units[0]) units[count++] = unit;
    return *this;
  }
  const wchar_t* c_str() {
    units[count] = L'\0';
    return units;
  }
};

}  // namespace

// Neither throws, as an output is dropped with them where memory may be
// short.
bool remove_name(const std::string& name) {
  return DeleteFileW(utf16_from_text<unheaped_name>(name).c_str()) != 0;
}

int open_existing(const std::string& name, int& error) {
  int fd = -1;
  try {
    fd = _wopen(detail::wide(name).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
    return -1;
  }
  if (fd < 0) error = errno;
  return fd;
}

bool try_lock_exclusively(int handle, bool& elsewhere, int& error) {
  elsewhere = false;
  OVERLAPPED whole{};
  if (LockFileEx(os_handle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 MAXDWORD, MAXDWORD, &whole)) {
    return true;
  }
  const DWORD failure = GetLastError();
  elsewhere = failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING;
  error = errno_from(failure);
  return false;
}

// A file's readers are set by its folder's permissions here, not by modes
// that the program sets.
long long acting_user() { return -1; }
bool may_change_mode(const file_status&) { return true; }
bool drop_extended_access(int, int&) { return true; }
bool hold_alone(int, int&) { return true; }
bool held_alone(int) { return true; }
void let_go(int) {}

// A size set here takes its storage at once, so a full disk shows.
bool reserve_file_size(int handle, std::uint64_t size, int& error) {
  const long long old = _filelengthi64(handle);
  if (old >= 0 && static_cast<std::uint64_t>(old) >= size) return true;
  if (set_file_size(handle, size, error)) return true;
  if (old >= 0) {
    int ignored = 0;
    set_file_size(handle, static_cast<std::uint64_t>(old), ignored);
  }
  return false;
}

bool names_stay_in(const std::string&) { return false; }

bool set_file_size(int handle, std::uint64_t size, int& error) {
  const errno_t failure = _chsize_s(handle, static_cast<long long>(size));
  if (failure == 0) return true;
  error = failure;
  return false;
}

int output_permissions(const file_status&) { return -1; }

bool set_permissions(int, int, int&) { return true; }

void take_owner(int, const file_status&) {}  // a new file's owner is the one who makes it

// The output takes the input's last-write and last-access times.
void take_times(int handle, const file_status& input) {
  if (!input.times_known) return;
  const FILETIME accessed = file_time(input.atime, input.atime_nsec);
  const FILETIME written = file_time(input.mtime, input.mtime_nsec);
  (void)SetFileTime(os_handle(handle), nullptr, &accessed, &written);
}

bool flush_to_disk(int handle, int& error) {
  if (FlushFileBuffers(os_handle(handle))) return true;
  error = errno_from(GetLastError());
  return false;
}

bool push_pending_writes(int, int&) { return true; }  // the close itself reports

namespace {

// The folder an environment variable names, ending in a separator; empty
// when it is not set.
std::string folder_from(const wchar_t* variable, const wchar_t* below = L"") {
  wchar_t value[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(variable, value, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::string();
  std::wstring folder(value, length);
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return text_from_utf16(folder + below);
}

}  // namespace

// Every folder the system would look at for its temporary folder, in its
// order, not only the first that is set: TMP and TEMP may name a folder
// that is missing, and the next one then serves.
std::vector<std::string> temporary_folders() {
  std::vector<std::string> folders;
  for (const std::string& folder :
       {folder_from(L"TMP"), folder_from(L"TEMP"), folder_from(L"LOCALAPPDATA", L"Temp\\"),
        folder_from(L"USERPROFILE", L"AppData\\Local\\Temp\\"),
        folder_from(L"SystemRoot", L"Temp\\")}) {
    const bool known = std::find(folders.begin(), folders.end(), folder) != folders.end();
    if (!folder.empty() && !known) folders.push_back(folder);
  }
  return folders;
}

}  // namespace vostrel::platform
