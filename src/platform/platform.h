// platform.h - the few operating-system services the command line needs.
//
// Each system's source files implement this header: output_file_<system>.cpp
// the output file, platform_<system>.cpp the rest, and on POSIX
// signal_cleanup_posix.cpp the removal of an unfinished output on a signal;
// <system>_detail.h holds what they share, within this layer. Everything above it is portable and
// includes this header alone. Files are plain handles (small non-negative
// ints) so that both the POSIX and the Windows runtimes can serve them
// directly.
//
// Some functions are written once per system with the same shape, and a
// change to one is made to the other: write_file, open_in_place, and the
// copy of a staged output over the old file (copy_staged, behind
// complete_output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vostrel::platform {

// Called once at the start of the process: takes the character classes from
// the environment's locale, makes sure handles 0, 1 and 2 are open (so no file
// the program opens can take one of them and receive console text), keeps a
// closed console pipe or a file-size limit from killing the process (the
// write fails instead), and arranges for an unfinished output file to be
// removed when the process is interrupted, told to end or aborts.
void start_process();

// Names and messages are the program's text: bytes as the system gives
// them on POSIX; UTF-8 on Windows, where the command line arrives in UTF-16
// (main.cpp) and this layer hands every name to the system's UTF-16 calls,
// so that a file is opened under the very name the user gave.

// The bytes by which the system's multibyte code page spells `name` (the
// code page the lead-byte test follows): true with `bytes` set when it
// spells every character; false on Windows for a name it cannot spell
// whole. On POSIX the text is those bytes already.
bool code_page_spelling(const std::string& name, std::string& bytes);

// The program's text for `bytes` in that code page.
std::string from_code_page(const std::string& bytes);

// What the file system says of a file.
struct file_status {
  std::int64_t size = 0;   // bytes
  std::int64_t mtime = 0;  // last modification, seconds since 1970-01-01 UTC
  int permissions = -1;    // read, write and execute bits for user, group and
                           // others (0777 at most); -1 where the system has none
  bool regular = false;    // a regular file on a disk: it can be read again at
                           // any offset (a pipe or a terminal cannot)
  // The times as precisely as the file system keeps them, for the output to
  // take: mtime and mtime_nsec, atime and atime_nsec (last access).
  bool times_known = false;
  std::int32_t mtime_nsec = 0;  // nanoseconds past mtime
  std::int64_t atime = 0;       // last access, seconds since 1970-01-01 UTC
  std::int32_t atime_nsec = 0;  // nanoseconds past atime
  long long owner = -1;         // the owning user; -1 where the system has none
  long long group = -1;         // the owning group; -1 where the system has none
};

// True when something exists under `name`: a file, a directory, or a link,
// even one that leads nowhere.
bool name_exists(const char* name);

// Opens `path` for binary reading. Returns a handle, or -1 with `error` set.
int open_input(const char* path, int& error);

// The output file of an expansion, which appears under its name whole or not
// at all. It is written into a file of its own in the current directory (the
// same file system as the name), private to the user, and named only once it
// is complete and closed; until then a failure, an interruption or a signal
// to end leaves what stood under the name as it was. Where the directory
// takes no new file, see open_in_place. The front end chooses how it is
// begun (output_file::begin in frontend/output_file.h).
struct output_file {
  std::string name;        // the output name
  bool replacing = false;  // the user agreed to replace what stands there
  // The input's status. The output takes its permission bits (no set-ID
  // bits, less the file-creation mask; the usual default where it has none),
  // and, where the system lets the process, its times, owner and group, all
  // set on the open file before it is named. Failing to set the times or
  // the owner does not fail the output.
  file_status input;
  int handle = -1;  // open for writing while it is being made
  enum class kind {
    none,              // nothing begun, or already named or dropped
    unnamed,           // a file without a name, which vanishes with the process
    hidden,            // a hidden name of its own beside the output name
    staged_elsewhere,  // a private file in the system's temporary directory,
                       // copied over the existing output once whole: no file
                       // could be made in the directory, but that one could
                       // be written
    in_place,          // the existing output itself, emptied: as for
                       // staged_elsewhere, and no file could be made there
                       // either
  } held = kind::none;
  std::string hidden_name;      // for kind::hidden
  bool delete_pending = false;  // for kind::hidden on Windows: the system
                                // deletes the file as its handle closes
  int existing_handle = -1;     // for kind::staged_elsewhere: the existing output,
                                // open for writing and untouched until the copy
};

// The error that creating a file under `name` meets before any work, or 0:
// an empty name, or a directory standing there; on Windows also a device
// name (con, nul, com1, aux.txt, CONOUT$ and the like) and a file that
// another program holds open so that it cannot be replaced.
int output_name_problem(const std::string& name);

// Makes the private file that `out` (name, replacing and permissions set) is
// written into: one without a name where the system has them, else one
// under a hidden name of its own. False with `error` set when none can be
// made in the current directory.
bool create_private_file(output_file& out, int& error);

// For when no file can be made beside the output: opens the existing regular
// file `out.name` for writing, without following a link or waiting on a
// pipe, and leaves it as it is while the output is written into a private
// file in the system's temporary directory (kind staged_elsewhere). Where
// none can be made there either, the old file is emptied and written itself
// (kind in_place). False with `error` set when the old file cannot be opened
// so; nothing is touched then.
bool open_in_place(output_file& out, int& error);

// Closes the finished file and gives it its name: a new name only if nothing
// has appeared under it meanwhile (EEXIST otherwise), a replaced one in one
// step, after the new contents are on stable storage. A staged file is copied
// over the existing output instead, which is flushed to stable storage: only
// during that copy is the old file at risk. False with `error` set when any
// of it fails; the file is dropped then, as by abandon_output, and a copy
// that failed part-way counts as a file written in place.
bool complete_output(output_file& out, int& error);

// Drops an unfinished output file. What stood under the name stays, except
// when it was being written in place: that incomplete file is deleted (or
// emptied, where its name cannot be removed). An output already named or
// dropped (held none) is left as it is.
void abandon_output(output_file& out);

// The status of an open file. False when the system has none to give.
bool status_of(int handle, file_status& status);

// True when `name` leads (through links too) to the very file open as `handle`.
bool is_same_file(int handle, const char* name);

// Reads up to `size` bytes: the count read, 0 at the end, -1 on error (with
// `error` set). Interrupted calls are retried.
std::ptrdiff_t read_file(int handle, std::uint8_t* data, std::size_t size, int& error);

// Writes all `size` bytes. False on error, with `error` set.
bool write_file(int handle, const std::uint8_t* data, std::size_t size, int& error);

// Asks the system to set aside storage for [offset, offset + size) of the
// file open as `handle`, leaving its size as it is, so that the writes
// there find it ready. Only a request: false when the system declines (a
// file system without it, one too full, a pipe...), where part of the range
// may still be set aside until release_preallocation. Windows sets none.
bool preallocate(int handle, std::uint64_t offset, std::uint64_t size);

// Gives back the storage set aside past the end of the regular file open
// as `handle`; its size and contents stay as they are.
void release_preallocation(int handle);

// A read at a given offset in the file, which does not follow the handle's
// own position: several threads may read one file this way at once. On
// POSIX the position stays where it was; on Windows the read leaves it just
// past the bytes read (the system does so for a handle opened for ordinary
// reads, and a handle of its own per reader would cost a reopen). So a file
// is read by position or by offset, not both: once it is read by offset,
// its position says nothing.
std::ptrdiff_t read_file_at(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset,
                            int& error);

// The processors this process may run on (its affinity: 1 under
// "taskset -c 0"), at least 1.
unsigned usable_processors();

// Closes a handle. False (with `error` set) when the system reports a failure,
// which for an output file can be a late write error.
bool close_file(int handle, int& error);

// Makes ready where the user's reply comes from, before the question is
// asked: on Windows, where handle 2 is a console, the console's input,
// opened and set to echoed line input, so that keys typed the moment the
// question shows arrive as a line; elsewhere nothing needs it (handle 2 is
// read as it is). read_reply calls it when it has not been called.
void open_reply();

// One unbuffered read from where the user's reply comes (handle 2, or the
// console's input): the count read, 0 at the end of the reply stream, -1 on
// error (with `error` set). Nothing past the count is written to.
std::ptrdiff_t read_reply(char* data, std::size_t size, int& error);

// Lets go of what open_reply made ready, as soon as the reply is read: the
// console's input closed and its mode put back as it was.
void close_reply();

// Asks the system to back [data, data + size) with large pages, where it
// has them; `data` and `size` are whole large pages (2 MiB). Only advice:
// nothing changes when the system declines.
void prefer_large_pages(void* data, std::size_t size);

// Writes the `size` bytes at `text` (one message line, or the question) to
// `stream`, stdout or stderr, in one piece and flushes it. At a Windows
// console that is one WriteConsoleW of its UTF-16 form, so that the console
// shows every name as it is and never receives a double-byte character cut
// in two; to a Windows pipe or file go the bytes of the ANSI code page, with
// ? for a character it lacks (never a look-alike); on POSIX the bytes as
// they are. False with `error` set when the write fails.
bool write_text(std::FILE* stream, const char* text, std::size_t size, int& error);

// The system's text for an error code: a runtime error code, or on Windows
// also a system error code the runtime has none for (past 0x10000).
std::string error_text(int error);

// True when `byte` is the first byte of a double-byte character in the
// active multibyte code page.
bool is_lead_byte(unsigned char byte);

}  // namespace vostrel::platform
