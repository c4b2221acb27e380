// platform_windows.cpp - the platform layer over the Windows C runtime:
// process start, file status, reads and writes, the reply, processors,
// large pages, error texts and lead bytes. Names and text between UTF-8,
// UTF-16 and the code pages are in console_text_windows.cpp, the output
// file in output_file_windows.cpp.
//
// Handles are the runtime's own file handles, so that _open, _read and
// _write serve them directly. Win32 is called only where the runtime has no
// word for a need: file identity, a file's times in UTC, the console's input
// buffer, standard handles that the process was started without, and the
// code page's spelling of a name. Names reach the system through its UTF-16
// calls only.
#include <fcntl.h>
#include <io.h>
#include <mbctype.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_detail.h"
#include "platform/write_gate.h"

namespace vostrel::platform {

HANDLE detail::os_handle(int fd) {
  const std::intptr_t h = _get_osfhandle(fd);
  if (h == -1 || h == -2 || h == 0) return INVALID_HANDLE_VALUE;
  // The runtime hands out OS handles as integers.
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}

int detail::errno_from(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_SHARING_VIOLATION: return detail::windows_error(error);
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    default: return EIO;
  }
}

using detail::errno_from;
using detail::os_handle;

namespace {

// True when `fd` leads to a live Win32 handle. A handle value that was
// passed down but is closed by now makes GetFileType fail.
bool usable(int fd) {
  const HANDLE h = os_handle(fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Puts the null device under `fd`. The runtime may count a missing standard
// handle as open, so _open would not reuse its number; _dup2 replaces it
// whatever state it is in.
void open_null_onto(int fd) {
  const int nul = _open("NUL", fd == 0 ? _O_RDONLY : _O_RDWR);
  if (nul < 0) std::abort();
  if (nul != fd) {
    if (_dup2(nul, fd) != 0) std::abort();
    _close(nul);
  }
}

// Where the overwrite reply is read from, from open_reply to close_reply.
int reply_handle = -1;

// The console input's mode to put back once the reply is read, when the
// reply needed another.
HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD saved_console_mode = 0;

void restore_console_mode() {
  if (console_input == INVALID_HANDLE_VALUE) return;
  SetConsoleMode(console_input, saved_console_mode);
  console_input = INVALID_HANDLE_VALUE;
}

int open_reply_handle() {
  DWORD mode = 0;
  const HANDLE err = os_handle(2);
  if (err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode)) {
    // Handle 2 is a console screen buffer, which may be write-only and in
    // any case holds no typing: the user answers in the console's input.
    // Text mode turns the Enter key's CR LF into the one newline that ends
    // a reply line.
    const int conin = _open("CONIN$", _O_RDONLY | _O_TEXT | _O_NOINHERIT);
    if (conin >= 0) {
      // Line input, echoed, so that a user at a console can always answer
      // and see the answer, whatever mode the console was left in. Set
      // before the question shows, so that keys typed the moment it does
      // already arrive as a line.
      const HANDLE in = os_handle(conin);
      const DWORD wanted = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
      if (GetConsoleMode(in, &mode) && (mode & wanted) != wanted &&
          SetConsoleMode(in, mode | wanted)) {
        console_input = in;
        saved_console_mode = mode;
        // Only for an exit between the question and its reply; otherwise
        // close_reply has put the mode back already.
        static const bool registered = std::atexit(restore_console_mode) == 0;
        static_cast<void>(registered);
      }
      // Asking whether input waits has the console take the keys from now
      // on (Wine's console takes its terminal out of line mode then, which
      // it does otherwise only once the first read waits): keys typed the
      // moment the question shows reach it as keys, not as a line already
      // edited by the terminal, whose Enter it would not take.
      WaitForSingleObject(in, 0);
      return conin;
    }
  }
  // Any other handle 2 is read as it is. A binary duplicate passes its bytes
  // unchanged, while handle 2 itself stays in text mode for the messages.
  const int copy = _dup(2);
  if (copy < 0) return 2;
  _setmode(copy, _O_BINARY);
  return copy;
}

// A file time (100-nanosecond ticks since 1601-01-01 UTC) as whole seconds
// since 1970-01-01 UTC, rounded down so that earlier moments stay earlier,
// and the nanoseconds past them.
std::int64_t seconds_since_1970(const FILETIME& time, std::int32_t* nanoseconds = nullptr) {
  constexpr std::int64_t ticks_per_second = 10000000;
  constexpr std::int64_t ticks_1601_to_1970 = 116444736000000000;
  const std::int64_t ticks = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
  const std::int64_t since_1970 = ticks - ticks_1601_to_1970;
  std::int64_t seconds = since_1970 / ticks_per_second;
  if (since_1970 % ticks_per_second < 0) --seconds;
  if (nanoseconds != nullptr) {
    *nanoseconds = static_cast<std::int32_t>((since_1970 - seconds * ticks_per_second) * 100);
  }
  return seconds;
}

// The runtime's calls take an int count.
unsigned int clamp_count(std::size_t size) {
  return size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
}

}  // namespace

void start_process() {
  // Only the characters of the user's locale: the runtime's error texts do
  // not follow it here, and nothing else the program uses does.
  std::setlocale(LC_CTYPE, "");
  // The lead-byte test follows the system's ANSI code page, the one that
  // the command line and file names arrive in.
  _setmbcp(_MB_CP_ANSI);
  for (int fd = 0; fd <= 2; ++fd) {
    if (!usable(fd)) open_null_onto(fd);
  }
  // A closed console pipe raises no signal here: the write just fails.
  detail::arm_cleanup_on_console_events();
}

bool name_exists(const char* name) {
  // The attributes of a link are its own: they are there whether or not
  // the link leads anywhere.
  return GetFileAttributesW(detail::wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int open_input(const char* path, int& error) {
  // A device is refused before it is opened, which can act on it (a serial
  // port) or wait for ever (the keyboard), and any other handle that is not
  // a disk file once it is open, before anything is read.
  if (detail::names_a_device(path)) {
    error = detail::windows_error(ERROR_BAD_DEVICE);
    return -1;
  }
  const int fd = _wopen(detail::wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd >= 0 && GetFileType(os_handle(fd)) != FILE_TYPE_DISK) {
    _close(fd);
    error = detail::windows_error(ERROR_BAD_DEVICE);
    return -1;
  }
  if (fd < 0) {
    // The runtime calls a file that another program holds shut "Permission
    // denied"; the system's own error says why.
    error = _doserrno == ERROR_SHARING_VIOLATION ? detail::windows_error(ERROR_SHARING_VIOLATION)
                                                 : errno;
  }
  return fd;
}

bool status_of(int handle, file_status& status) {
  // The file system's own record, in UTC: the runtime's status goes through
  // local time and has nothing for moments before 1970.
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE h = os_handle(handle);
  status.regular = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
  if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
    status.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 |
                                            info.nFileSizeLow);
    status.mtime = seconds_since_1970(info.ftLastWriteTime, &status.mtime_nsec);
    status.atime = seconds_since_1970(info.ftLastAccessTime, &status.atime_nsec);
    status.times_known = true;
    return true;
  }
  // Devices and pipes keep no such record; the runtime still describes them.
  struct _stat64 st;
  if (_fstat64(handle, &st) != 0) return false;
  status.size = static_cast<std::int64_t>(st.st_size);
  status.mtime = static_cast<std::int64_t>(st.st_mtime);
  return true;
}

bool is_same_file(int handle, const char* name) {
  BY_HANDLE_FILE_INFORMATION open_info;
  const HANDLE open = os_handle(handle);
  if (open == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(open, &open_info)) {
    return false;
  }
  // The name is looked at as identity_of does, while this process holds the file.
  file_identity named;
  return identity_of(name, named) && named.device == open_info.dwVolumeSerialNumber &&
         named.number ==
             ((std::uint64_t{open_info.nFileIndexHigh} << 32) | open_info.nFileIndexLow);
}

// No call is interrupted by a signal here, so nothing is retried.
std::ptrdiff_t read_file(int handle, std::uint8_t* data, std::size_t size, int& error) {
  const int n = _read(handle, data, clamp_count(size));
  if (n < 0) error = errno;
  return n;
}

std::ptrdiff_t detail::write_some(int handle, const std::uint8_t* data, std::size_t size,
                                  int& error) {
  const int n = _write(handle, data, clamp_count(size));
  if (n < 0) error = errno;
  return n;
}

// Win32 reads at an offset given with the call; the runtime has no word
// for that. On a handle opened for ordinary (not overlapped) reads, as the
// runtime opens it, the system serves such reads one at a time and moves the
// handle's position past the bytes read; platform.h says so.
std::ptrdiff_t read_file_at(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset,
                            int& error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(os_handle(handle), data, clamp_count(size), &got, &at)) {
    const DWORD failure = GetLastError();
    if (failure == ERROR_HANDLE_EOF) return 0;
    error = errno_from(failure);
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

unsigned usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

bool close_file(int handle, int& error) {
  if (_close(handle) == 0) return true;
  error = errno;
  return false;
}

void open_reply() {
  if (reply_handle < 0) reply_handle = open_reply_handle();
}

std::ptrdiff_t read_reply(char* data, std::size_t size, int& error) {
  open_reply();
  // Text mode reads CR LF into the buffer and then moves the LF over the CR,
  // leaving the bytes past the count as they were read: the Enter key alone
  // would leave a stray LF just past the one it returns. So the runtime
  // reads into a buffer of its own and only the count is passed on.
  char chunk[64];
  const unsigned int wanted = clamp_count(size < sizeof chunk ? size : sizeof chunk);
  const int n = _read(reply_handle, chunk, wanted);
  if (n < 0) {
    error = errno;
    return n;
  }
  std::memcpy(data, chunk, static_cast<std::size_t>(n));
  return n;
}

void close_reply() {
  if (reply_handle < 0) return;
  // The mode first: it is set through the handle about to be closed.
  restore_console_mode();
  if (reply_handle != 2) _close(reply_handle);
  reply_handle = -1;
}

std::string error_text(int error) {
  if (error < detail::windows_error_base) return from_code_page(std::strerror(error));
  // The system's text in the user's language, without the line end and
  // the full stop that the runtime's texts do not have either.
  wchar_t* text = nullptr;
  const DWORD code = static_cast<DWORD>(error - detail::windows_error_base);
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result =
      length > 0 && text != nullptr ? text_from_utf16(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  if (result.empty()) result = "Windows error " + std::to_string(code);
  return result;
}

// Large pages on Windows need a privilege that ordinary users lack, and must
// be taken when the memory is, so small pages it is.
void prefer_large_pages(void*, std::size_t) {}

// No storage is set aside ahead on Windows: the writes allocate their own.
bool preallocate(int, std::uint64_t, std::uint64_t) { return false; }
void release_preallocation(int) {}

bool is_lead_byte(unsigned char byte) { return _ismbblead(byte) != 0; }

}  // namespace vostrel::platform
