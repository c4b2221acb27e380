// output_file_windows.cpp - the output file over the Windows C runtime: a
// hidden file of its own beside the output name, marked to vanish with its
// handle until it is named, one staged in the system's temporary directory,
// or the old file written in place; naming it once whole, dropping it, and
// its removal at Ctrl-C, Ctrl-Break or when the console closes.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/platform.h"
#include "platform/windows_detail.h"

namespace vostrel::platform {

using detail::errno_from;
using detail::os_handle;

namespace {

// --- removal of an unfinished output at Ctrl-C, Ctrl-Break or close ------
//
// The console runs the handler on a thread of its own while the program
// goes on, so it reads only these two; the name is written while
// cleanup_armed is 0 and armed only once it is whole.

volatile LONG cleanup_armed = 0;
wchar_t cleanup_name[MAX_PATH + 1];

BOOL WINAPI remove_on_console_event(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) &&
      cleanup_armed) {
    // The file is open for deletion by others too, so this works while
    // the program still writes it; its name goes at once or at exit.
    DeleteFileW(cleanup_name);
  }
  return FALSE;  // the default handling then ends the process as usual
}

void clean_up_on_event(const std::string& name) {
  InterlockedExchange(&cleanup_armed, 0);
  const std::wstring wide = detail::wide(name);
  if (wide.empty() || wide.size() >= sizeof cleanup_name / sizeof cleanup_name[0]) return;
  std::memcpy(cleanup_name, wide.c_str(), (wide.size() + 1) * sizeof cleanup_name[0]);
  InterlockedExchange(&cleanup_armed, 1);
}

}  // namespace

void detail::arm_cleanup_on_console_events() {
  SetConsoleCtrlHandler(remove_on_console_event, TRUE);
}

namespace {

// --- the file and its name ------------------------------------------------

// A new hidden file of our own, `directory` (empty, or ending in a
// separator) before its name, never one that exists. Others may delete it
// while it is open, so that the console handler can remove it mid-write.
// `access` and `flags` go to CreateFile as they are.
int open_hidden(std::string& name, const std::string& directory = "", DWORD access = GENERIC_WRITE,
                DWORD flags = FILE_ATTRIBUTE_HIDDEN) {
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char buffer[32];
    const unsigned long salt =
        GetTickCount() ^ (static_cast<unsigned long>(InterlockedIncrement(&counter)) * 2654435761u);
    std::snprintf(buffer, sizeof buffer, ".vostrel-%08lx-%08lx", GetCurrentProcessId(), salt);
    name = directory + buffer;
    clean_up_on_event(name);  // armed before the file can exist
    const HANDLE h = CreateFileW(detail::wide(name).c_str(), access, FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY);
      if (fd >= 0) return fd;
      CloseHandle(h);
      DeleteFileW(detail::wide(name).c_str());
      errno = EMFILE;
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = errno_from(error);
      break;
    }
  }
  clean_up_on_event("");
  return -1;
}

// A private file to read and write in the system's temporary directory,
// which the system deletes as it is closed, whatever ends the process. -1
// (errno set) when none can be made there.
int open_staging_file() {
  wchar_t directory[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) {
    errno = ENOENT;
    return -1;
  }
  std::string name;
  const int fd =
      open_hidden(name, text_from_utf16(directory, length), GENERIC_READ | GENERIC_WRITE,
                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  clean_up_on_event("");  // it goes with its handle
  return fd;
}

// Marks the open file `h` (opened with DELETE access) to vanish as its last
// handle closes, or takes that mark away. Set from creation on, it makes
// the system remove the file however the process ends, a hard kill too.
bool delete_on_close(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The DOS device names (con, nul, aux.txt, com1 and the like) by the
// system's own path rules, which make them \\.\NAME, and the console's
// two names, which CreateFile takes as they are. The rules are asked rather
// than a handle opened to the name: opening a serial port or a printer can
// act on it, and a device name is no file name even when nothing answers.
bool names_a_device(const std::string& name) {
  if (_stricmp(name.c_str(), "CONIN$") == 0 || _stricmp(name.c_str(), "CONOUT$") == 0) return true;
  wchar_t full[MAX_PATH + 1];
  const DWORD length = GetFullPathNameW(detail::wide(name).c_str(), MAX_PATH + 1, full, nullptr);
  return length > 4 && length <= MAX_PATH && std::wcsncmp(full, L"\\\\.\\", 4) == 0;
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

// Copies the whole staged file over the existing output, emptied first,
// which from then on counts as written in place, whether or not the copy
// succeeds. False with `error` set when it fails.
bool copy_staged(output_file& out, int& error) {
  clean_up_on_event(out.name);
  const int staged = out.handle;
  out.handle = out.existing_handle;
  out.existing_handle = -1;
  out.held = output_file::kind::in_place;
  bool done = _lseeki64(staged, 0, SEEK_SET) == 0 && _chsize_s(out.handle, 0) == 0;
  if (!done) error = errno;
  static std::uint8_t buffer[std::size_t{1} << 17];
  while (done) {
    const int n = _read(staged, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) error = errno;
    done = n > 0 && write_file(out.handle, buffer, static_cast<std::size_t>(n), error);
  }
  _close(staged);
  return done;
}

}  // namespace

int output_name_problem(const std::string& name) {
  if (name.empty()) return ENOENT;
  // Explorer's text for a device name given as a file name.
  if (names_a_device(name)) return detail::windows_error(ERROR_BAD_DEVICE);
  const DWORD attributes = GetFileAttributesW(detail::wide(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  if (held_open_elsewhere(name)) return detail::windows_error(ERROR_SHARING_VIOLATION);
  return 0;
}

// Windows has no file without a name, so it is always a hidden one; its
// permissions follow the directory's, as any new file's do. It is marked to
// vanish with its handle at once, and keeps the mark until it is named.
bool create_private_file(output_file& out, int& error) {
  out.handle = open_hidden(out.hidden_name, "", GENERIC_WRITE | DELETE);
  if (out.handle < 0) {
    error = errno;
    return false;
  }
  out.held = output_file::kind::hidden;
  out.delete_pending = delete_on_close(os_handle(out.handle), true);
  return true;
}

bool open_in_place(output_file& out, int& error) {
  const int existing = _wopen(detail::wide(out.name).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (existing < 0) {
    error = errno;
    return false;
  }
  out.handle = open_staging_file();
  if (out.handle >= 0) {
    out.existing_handle = existing;
    out.held = output_file::kind::staged_elsewhere;
    return true;
  }
  // Nowhere else to write: the old file goes now.
  out.handle = existing;
  out.held = output_file::kind::in_place;
  clean_up_on_event(out.name);
  if (_chsize_s(existing, 0) != 0) {
    error = errno;
    abandon_output(out);
    return false;
  }
  return true;
}

namespace {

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

// The output takes the input's last-write and last-access times, set on the
// open file once every byte is written; a refusal does not fail it.
void take_times(const output_file& out) {
  if (!out.input.times_known) return;
  const FILETIME accessed = file_time(out.input.atime, out.input.atime_nsec);
  const FILETIME written = file_time(out.input.mtime, out.input.mtime_nsec);
  (void)SetFileTime(os_handle(out.handle), nullptr, &accessed, &written);
}

}  // namespace

bool complete_output(output_file& out, int& error) {
  // Only from here on is an old file replaced in place at risk.
  bool done = out.held != output_file::kind::staged_elsewhere || copy_staged(out, error);
  if (done) take_times(out);
  // A replaced file's contents are on the disk before its name moves, or
  // before one replaced in place counts as done.
  if (done && out.replacing && !FlushFileBuffers(os_handle(out.handle))) {
    error = errno_from(GetLastError());
    done = false;
  }
  // Closed with the mark, the file would go: it is taken away only now,
  // just before the file is named.
  if (done && out.held == output_file::kind::hidden && out.delete_pending) {
    if (delete_on_close(os_handle(out.handle), false)) {
      out.delete_pending = false;
    } else {
      error = errno_from(GetLastError());
      done = false;
    }
  }
  if (_close(out.handle) != 0 && done) {
    error = errno;
    done = false;
  }
  out.handle = -1;
  if (done && out.held == output_file::kind::hidden) {
    const std::wstring hidden = detail::wide(out.hidden_name);
    SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_NORMAL);
    const DWORD how = out.replacing ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : 0;
    if (!MoveFileExW(hidden.c_str(), detail::wide(out.name).c_str(), how)) {
      error = errno_from(GetLastError());
      done = false;
    }
  }
  if (!done) {
    abandon_output(out);
    return false;
  }
  clean_up_on_event("");
  out.held = output_file::kind::none;
  return true;
}

void abandon_output(output_file& out) {
  if (out.handle >= 0) _close(out.handle);
  out.handle = -1;
  // A staged file vanishes as it is closed, and the old file was not touched.
  if (out.existing_handle >= 0) _close(out.existing_handle);
  out.existing_handle = -1;
  if (out.held == output_file::kind::hidden) DeleteFileW(detail::wide(out.hidden_name).c_str());
  if (out.held == output_file::kind::in_place) DeleteFileW(detail::wide(out.name).c_str());
  clean_up_on_event("");
  out.held = output_file::kind::none;
}

}  // namespace vostrel::platform
