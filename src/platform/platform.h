// platform.h - the few operating-system services the command line needs.
//
// Each system's source files implement this header: output_file_<system>.cpp
// the primitives the output file is made with, platform_<system>.cpp the
// rest (on Windows with console_text_windows.cpp, the text between code
// pages), and on POSIX signal_cleanup_posix.cpp the removal of an
// unfinished output on a signal; write_gate.cpp, the same for both, writes
// files. <system>_detail.h and write_gate.h hold what they share, within
// this layer. Everything above it is portable and includes this header alone.
// Files are plain handles (small non-negative ints) so that both the POSIX
// and the Windows runtimes can serve them directly. Each function does one
// system's one job; what is decided over them is above this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// --- What the output file is made with -----------------------------------
//
// The output file's policy (which file it is written into, in what order
// the ways are tried, the copy over an old file, what is armed for signals
// and what an abandoned output leaves) is written once, in
// frontend/output_file.cpp, over these primitives. Where the systems differ
// (devices, files that vanish with their handle, modes and owners), the
// difference is in a primitive.

// The error that creating a file under `name` meets before any work, or 0:
// an empty name, or a directory standing there; on Windows also a device
// name (con, nul, com1, aux.txt, CONOUT$ and the like) and a file that
// another program holds open so that it cannot be replaced.
int output_name_problem(const std::string& name);

// What a private file of the program's own is for: the output, written
// and then named, or a staging copy, written, read back and never named.
enum class private_use { output, staging };

// A new file without a name in `directory` (ending in a separator; empty
// for the current one), private to the user, open for writing (and
// reading, for staging). For the output it is made only where the process
// can name it later (link_unnamed). -1 with `error` set where the system or
// the file system makes no such file: always on Windows.
int open_unnamed(const std::string& directory, private_use use, int& error);

// A hidden name for a file of the program's own, not in use when chosen:
// ".vostrel-" and random letters and digits.
std::string hidden_name_candidate();

// Creates the file `name` for `use`, private to the user, never over one
// that exists (EEXIST then). On Windows it is hidden and marked to vanish
// as its handle closes, whatever ends the process, until keep_on_close.
// -1 with `error` set when it cannot be made.
int create_private_file(const std::string& name, private_use use, int& error);

// Takes away create_private_file's mark to vanish with the handle, so that
// the file outlives its close (only Windows sets one). False with `error`.
bool keep_on_close(int handle, int& error);

// Gives the open unnamed file `handle` the name `name`, which must not
// exist (EEXIST otherwise). False with `error` set.
bool link_unnamed(int handle, const std::string& name, int& error);

// Gives the closed file `from` the name `to`: a new name only if nothing
// stands there (EEXIST otherwise), or `replacing` what stands there in one
// step. `from` is gone once it succeeds. False with `error` set.
bool rename_file(const std::string& from, const std::string& to, bool replacing, int& error);

// Removes the name `name`; false where the system refuses. Never throws,
// nor do open_existing and clean_up_on_signal: an output is dropped with
// them where memory may be short.
bool remove_name(const std::string& name);

// Opens the existing regular file `name` for writing and leaves it as it
// is: a link is not followed and a pipe not waited on. -1 with `error` set.
int open_existing(const std::string& name, int& error);

// Holds the file open as `handle` against every other run that asks the
// same, without waiting; released as the handle closes. True when held (or
// where the file system has no such locks, so that no other run can hold
// it either); false with `elsewhere` set when another program holds a lock
// on it now, or with `error` set where the system refuses.
bool try_lock_exclusively(int handle, bool& elsewhere, int& error);

// The user the process acts for (its effective user), in file_status's
// terms; -1 where the system has no owners (Windows).
long long acting_user();

// True when the process may change the mode and the access list of a file
// of `status`'s owner: its own, or any where it has the system's leave
// (the administrator). Always where the system has no modes.
bool may_change_mode(const file_status& status);

// Takes away every entry of the open file's access list beyond its mode
// bits (named users and groups, and the mask over them), so that its mode
// tells who may open it. True where it has none, or the file system keeps
// none; false with `error` set where the system refuses (only the owner
// may). Nothing to do where the system has no modes.
bool drop_extended_access(int handle, int& error);

// Asks the system whether anybody else has the regular file open as
// `handle` open, by taking a write lease on it (which only a sole opener
// can have). True when nobody else does: from then on until let_go, a
// program that opens it meanwhile is noticed by held_alone. False with
// `error` set otherwise: ETXTBSY when another has it open, ENOLCK where the
// system cannot tell. Always true where nothing needs it (Windows, where
// an open without sharing would fail instead).
bool hold_alone(int handle, int& error);
bool held_alone(int handle);
void let_go(int handle);

// Makes the file open as `handle` at least `size` bytes long, with storage
// set aside for all of it, so that a full disk shows here rather than in
// a write; its bytes stay as they are. False with `error` set when the
// storage cannot be had, the size then put back. Where the file system sets
// no storage aside ahead, only the size is set.
bool reserve_file_size(int handle, std::uint64_t size, int& error);

// True when a name made in `folder` (ending in a separator) could not be
// removed again: an append-only or immutable folder.
bool names_stay_in(const std::string& folder);

// Sets the size of the file open as `handle` (0 empties it).
bool set_file_size(int handle, std::uint64_t size, int& error);

// The permission bits a new output takes from its input's status: the
// input's read, write and execute bits (no set-ID bits) less the file-
// creation mask; the usual 0666 less the mask where the input has none. -1
// where the system has no permission bits (Windows).
int output_permissions(const file_status& input);

// Sets the permission bits of the file open as `handle` (as from
// output_permissions). False with `error` set where the system refuses.
bool set_permissions(int handle, int permissions, int& error);

// Gives the open file the input's owner and group, and its modification
// and access times, where the system lets the process; a refusal leaves
// the defaults and fails nothing. The times are set last, as no write
// follows them.
void take_owner(int handle, const file_status& input);
void take_times(int handle, const file_status& input);

// Sends the file's contents to stable storage. False with `error` set.
bool flush_to_disk(int handle, int& error);

// Sends what some file systems (network ones) hold back until the file is
// closed and reports their failure, while the file is still open and can
// be dropped. False with `error` set.
bool push_pending_writes(int handle, int& error);

// The folders a staging file is made in, each ending in a separator, in
// the order to try them: where TMPDIR says, when it says, then the
// system's own temporary folder; on Windows the one GetTempPath names.
std::vector<std::string> temporary_folders();

// Names `name` as the unfinished output that a signal to end (a console
// event on Windows) removes before the process goes; where the name cannot
// be removed, the open `handle` (when not -1) is emptied instead. An empty
// name disarms it. The name is armed only once it is whole, so a signal at
// any moment finds the old name, the new one or none.
void clean_up_on_signal(const std::string& name, int handle = -1);

// The status of an open file. False when the system has none to give.
bool status_of(int handle, file_status& status);

// True when `name` leads (through links too) to the very file open as `handle`.
bool is_same_file(int handle, const char* name);

// Reads up to `size` bytes: the count read, 0 at the end, -1 on error (with
// `error` set). Interrupted calls are retried.
std::ptrdiff_t read_file(int handle, std::uint8_t* data, std::size_t size, int& error);

// Writes all `size` bytes. False on error, with `error` set. Once a
// signal to end is being handled, no write starts: the thread waits for
// the end of the process instead.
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
// in two; to a Windows pipe or file go the bytes of the console's output
// code page where the process has a console, else of the ANSI one, with ?
// for a character it lacks (never a look-alike); on POSIX the bytes as
// they are. False with `error` set when the write fails.
bool write_text(std::FILE* stream, const char* text, std::size_t size, int& error);

// The system's text for an error code: a runtime error code, or on Windows
// also a system error code the runtime has none for (past 0x10000).
std::string error_text(int error);

// True when `byte` is the first byte of a double-byte character in the
// active multibyte code page.
bool is_lead_byte(unsigned char byte);

// --- What the command line needs of the system -----------------------------
// (command_line_<system>.cpp)

// The names a file argument stands for. On Windows, whose command prompt
// leaves wildcards to its programs, an argument with * or ? stands for the
// files in its folder whose names match (the folder part kept, sorted by
// name, any name the system holds), or for itself when none matches, so
// that opening it reports the failure. Elsewhere the shell has expanded
// them already and every argument stands for itself.
std::vector<std::string> names_matching(const std::string& argument);

// True when the run has a console of its own that closes as the run ends:
// on Windows, started from Explorer (a double-click, or files dropped on
// the program), where no prompt stays to show the messages and the current
// folder is not one the user chose. Always false elsewhere.
bool console_closes_with_run();

// Waits until the user presses Enter at the console (or the console is gone).
void wait_for_enter();

// Which file a name leads to, so that two names can be told to be one.
struct file_identity {
  std::uint64_t device = 0;  // the file system (a volume's serial on Windows)
  std::uint64_t number = 0;  // the file within it
  bool operator==(const file_identity& other) const {
    return device == other.device && number == other.number;
  }
};

// The identity of the file `name` leads to (through links too). False
// when nothing can be opened or looked at there.
bool identity_of(const std::string& name, file_identity& identity);

// Notes which of handles 0, 1 and 2 the process was started without, before
// start_process opens the null device onto them; was_closed_at_start then
// tells, so that bytes meant for a closed standard output are not lost in
// the null device unsaid.
void note_closed_standard_handles();
bool was_closed_at_start(int handle);

// True when the open `handle` is a terminal (on Windows, a console; the
// NUL device is none).
bool is_terminal(int handle);

// Has the standard handle `handle` (0 or 1) carry bytes as they are: on
// Windows it leaves text mode, which would change line ends and stop at a
// Ctrl-Z; elsewhere bytes pass as they are already.
void binary_mode(int handle);

// Where the open `handle` stands in its file, or -1 where it has no
// position (a pipe, a terminal).
std::int64_t position_of(int handle);

}  // namespace vostrel::platform
