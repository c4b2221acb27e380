// platform.h - the few operating-system services the command line needs.
//
// One source file per system implements this header; everything above it is
// portable. Files are plain handles (small non-negative ints) so that both
// the POSIX and the Windows runtimes can serve them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vostrel::platform {

// Called once at the start of the process: takes the character classes from
// the environment's locale, makes sure handles 0, 1 and 2 are open (so no file
// the program opens can take one of them and receive console text), and keeps
// a closed console pipe from killing the process.
void start_process();

// What the file system says of a file.
struct file_status {
  std::int64_t size = 0;   // bytes
  std::int64_t mtime = 0;  // last modification, seconds since 1970-01-01 UTC
};

// True when something exists under `name`: a file, a directory, or a link,
// even one that leads nowhere.
bool name_exists(const char* name);

// Opens `path` for binary reading. Returns a handle, or -1 with `error` set.
int open_input(const char* path, int& error);

// Creates `name` for binary writing. With `replace` false the call fails when
// the name exists by then; with `replace` true an existing file is emptied.
// Returns a handle, or -1 with `error` set.
int open_output(const char* name, bool replace, int& error);

// The status of an open file. False when the system has none to give.
bool status_of(int handle, file_status& status);

// True when `name` leads (through links too) to the very file open as `handle`.
bool is_same_file(int handle, const char* name);

// Reads up to `size` bytes: the count read, 0 at the end, -1 on error (with
// `error` set). Interrupted calls are retried.
std::ptrdiff_t read_file(int handle, std::uint8_t* data, std::size_t size,
                         int& error);

// Writes all `size` bytes. False on error, with `error` set.
bool write_file(int handle, const std::uint8_t* data, std::size_t size,
                int& error);

// Closes a handle. False (with `error` set) when the system reports a failure,
// which for an output file can be a late write error.
bool close_file(int handle, int& error);

// Deletes the file `name`; the outcome is not reported.
void remove_file(const char* name);

// One unbuffered read from where the user's reply comes (handle 2): the count
// read, 0 at the end of the reply stream, -1 on error (with `error` set).
std::ptrdiff_t read_reply(char* data, std::size_t size, int& error);

// Asks the system to back [data, data + size) with large pages, where it
// has them; `data` and `size` are whole large pages (2 MiB). Only advice:
// nothing changes when the system declines.
void prefer_large_pages(void* data, std::size_t size);

// The system's text for an error code.
std::string error_text(int error);

// True when `byte` is the first byte of a double-byte character in the
// active multibyte code page.
bool is_lead_byte(unsigned char byte);

}  // namespace vostrel::platform
