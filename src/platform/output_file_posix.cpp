// output_file_posix.cpp - the output file over POSIX: a private file beside
// its name (without a name, or under a hidden one), one staged in the
// temporary directory, or the old file written in place; naming it once
// whole, with what it takes from the input, and dropping it.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/posix_detail.h"

namespace vostrel::platform {

using detail::clean_up_on_signal;
using detail::open_retrying;
using detail::remove_in_place;
using detail::retrying;

namespace {

// --- the file and its name ------------------------------------------------

constexpr char hidden_prefix[] = ".vostrel-";

// A hidden name not in use when it was chosen, for a file of our own beside
// the output: ".vostrel-" and twelve random letters and digits.
std::string hidden_name_candidate() {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char noise[12];
  if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
    // Without the system's randomness the time and the process still make
    // clashes rare, and every use of the name is exclusive anyway.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t x =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32);
    for (unsigned char& n : noise) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      n = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string name = hidden_prefix;
  for (const unsigned char n : noise) name += digits[n % (sizeof digits - 1)];
  return name;
}

// Whether /proc shows the process's open files, through which any process
// may name an unnamed file it holds.
bool proc_shows_open_files() { return access("/proc/self/fd", X_OK) == 0; }

// Whether the process may name the unnamed file `fd` by its handle alone
// (linkat with AT_EMPTY_PATH): some systems let only the capability to
// search every directory do it, others any process that opened the file.
// Asked by naming it "." : where the handle may not serve, the empty path
// is looked up as a name and not found; where it may, "." exists.
bool may_link_by_handle(int fd) {
  return linkat(fd, "", AT_FDCWD, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST;
}

// A file without a name in the current directory: nothing of it is left if
// the process dies. It is named later through /proc or by its handle, so
// where neither serves there is none. -1 (errno set) where the file system
// cannot make one.
int open_unnamed() {
#ifdef O_TMPFILE
  const int fd = open_retrying(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 || proc_shows_open_files() || may_link_by_handle(fd)) return fd;
  close(fd);
  errno = EOPNOTSUPP;
  return -1;
#else
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// A file under a fresh hidden name, `directory` (empty, or ending in '/')
// before it, created exclusively: never one that exists. Only a name clash
// is retried.
int open_hidden(std::string& name, const std::string& directory = "", int access = O_WRONLY) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = directory + hidden_name_candidate();
    clean_up_on_signal(name);  // armed before the file can exist
    const int fd = open_retrying(name.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) clean_up_on_signal("");
      return fd;
    }
  }
  clean_up_on_signal("");
  return -1;  // errno is EEXIST
}

// The system's own place for temporary files. TMPDIR is not asked: the
// program takes nothing from the environment but its locale.
std::string temporary_directory() {
#ifdef P_tmpdir
  return P_tmpdir;
#else
  return "/tmp";
#endif
}

// A private file to read and write in the temporary directory, which no name
// leads to: one without a name where the file system makes them, else a
// hidden one whose name is removed at once. -1 (errno set) when none can be
// made there.
int open_staging_file() {
  const std::string directory = temporary_directory();
#ifdef O_TMPFILE
  const int unnamed = open_retrying(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
#endif
  std::string name;
  const int fd = open_hidden(name, directory + "/", O_RDWR);
  if (fd >= 0) {
    unlink(name.c_str());
    clean_up_on_signal("");
  }
  return fd;
}

// The existing output, for when no file can be made beside it, open for
// writing and untouched. It must be a regular file: a link is not followed
// and a pipe is not waited on.
int open_existing(const std::string& name) {
  const int fd = open_retrying(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  // Blocking again once it is known to be a regular file.
  const bool status_known = fstat(fd, &st) == 0;
  const bool regular = status_known && S_ISREG(st.st_mode);
  if (!regular || fcntl(fd, F_SETFL, 0) != 0) {
    const int error = status_known && !regular ? EINVAL : errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Gives a closed hidden file the output name. A new name is taken only if
// it is still free: a hard link fails on any existing name.
bool name_hidden(const output_file& out, int& error) {
  if (out.replacing) {
    if (rename(out.hidden_name.c_str(), out.name.c_str()) == 0) return true;
  } else if (link(out.hidden_name.c_str(), out.name.c_str()) == 0) {
    unlink(out.hidden_name.c_str());
    return true;
  }
  error = errno;
  return false;
}

// Links the open unnamed file to `name`, through its /proc entry or by its
// handle (open_unnamed made sure one of them serves); fails on any existing
// name.
bool link_unnamed(int fd, const std::string& name) {
  if (!proc_shows_open_files()) return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A link cannot replace, so an unnamed file that is to replace the old one
// takes a hidden name first, and is renamed over it from there.
bool give_unnamed_a_hidden_name(output_file& out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    out.hidden_name = hidden_name_candidate();
    clean_up_on_signal(out.hidden_name);
    if (link_unnamed(out.handle, out.hidden_name)) {
      out.held = output_file::kind::hidden;
      return true;
    }
    if (errno != EEXIST) break;
  }
  const int error = errno;
  clean_up_on_signal("");
  errno = error;
  return false;
}

// Every close of a file sends what some file systems (network ones) still
// hold back, and reports their failure; closing a duplicate does that while
// the file can still be dropped.
bool close_duplicate(int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return copy >= 0 && close(copy) == 0;
}

// What the output takes from its input, where the process may: the owner
// and group first (only root, or a process with the capability, may give a
// file away; a member of the input's group may still give it that group),
// then the mode (settle_contents), then the times, which no write changes
// after that.
void take_owner(const output_file& out) {
  const file_status& in = out.input;
  if (in.owner >= 0 && in.group >= 0 &&
      fchown(out.handle, static_cast<uid_t>(in.owner), static_cast<gid_t>(in.group)) != 0) {
    // Refused too, the file keeps the defaults.
    [[maybe_unused]] const int grouped =
        fchown(out.handle, static_cast<uid_t>(-1), static_cast<gid_t>(in.group));
  }
}

void take_times(const output_file& out) {
  const file_status& in = out.input;
  if (!in.times_known) return;
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(in.atime);
  times[0].tv_nsec = in.atime_nsec;
  times[1].tv_sec = static_cast<time_t>(in.mtime);
  times[1].tv_nsec = in.mtime_nsec;
  (void)futimens(out.handle, times);
}

// The contents made final while the file is open: its owner, mode and times
// before any name shows it, so that nobody the input keeps out can read it
// at any moment, and, when it replaces a file, on stable storage before the
// name moves, so that a power cut leaves the old file or the new one, never
// an empty one, or before one replaced in place counts as done. A file
// written in place may belong to another user, who alone may change its
// mode: there a refusal does not fail it.
bool settle_contents(const output_file& out) {
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t wanted =
      out.input.permissions >= 0 ? static_cast<mode_t>(out.input.permissions) : 0666;
  take_owner(out);
  const bool moded = fchmod(out.handle, wanted & 0777 & ~mask) == 0;
  if (!moded && out.held != output_file::kind::in_place) return false;
  take_times(out);
  if (out.replacing && fsync(out.handle) != 0) return false;
  return close_duplicate(out.handle);
}

}  // namespace

int output_name_problem(const std::string& name) {
  struct stat st;
  if (name.empty()) return ENOENT;
  if (lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  return 0;
}

bool create_private_file(output_file& out, int& error) {
  out.handle = open_unnamed();
  out.held = output_file::kind::unnamed;
  if (out.handle < 0) {
    out.handle = open_hidden(out.hidden_name);
    out.held = output_file::kind::hidden;
  }
  if (out.handle >= 0) return true;
  error = errno;
  out.held = output_file::kind::none;
  return false;
}

bool open_in_place(output_file& out, int& error) {
  const int existing = open_existing(out.name);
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
  clean_up_on_signal(out.name, out.handle);
  if (ftruncate(existing, 0) != 0) {
    error = errno;
    abandon_output(out);
    return false;
  }
  return true;
}

namespace {

// Copies the whole staged file over the existing output, emptied first,
// which from then on counts as written in place, whether or not the copy
// succeeds. False with `error` set when it fails.
bool copy_staged(output_file& out, int& error) {
  clean_up_on_signal(out.name, out.existing_handle);
  const int staged = out.handle;
  out.handle = out.existing_handle;
  out.existing_handle = -1;
  out.held = output_file::kind::in_place;
  bool done = lseek(staged, 0, SEEK_SET) == 0 && ftruncate(out.handle, 0) == 0;
  if (!done) error = errno;
  static std::uint8_t buffer[std::size_t{1} << 17];
  while (done) {
    const ssize_t n = retrying([&] { return read(staged, buffer, sizeof buffer); });
    if (n == 0) break;
    if (n < 0) error = errno;
    done = n > 0 && write_file(out.handle, buffer, static_cast<std::size_t>(n), error);
  }
  close(staged);
  return done;
}

}  // namespace

bool complete_output(output_file& out, int& error) {
  bool named = false;  // the unnamed file took the output name itself
  // Only from here on is an old file replaced in place at risk.
  bool done = out.held != output_file::kind::staged_elsewhere || copy_staged(out, error);
  if (done) {
    done = settle_contents(out);
    if (done && out.held == output_file::kind::unnamed) {
      done = out.replacing ? give_unnamed_a_hidden_name(out) : link_unnamed(out.handle, out.name);
      named = done && !out.replacing;
    }
    if (!done) error = errno;
  }
  if (!done) {
    // Dropped while still open, so that a file written in place can at
    // least be emptied.
    abandon_output(out);
    return false;
  }
  if (close(out.handle) != 0) {
    error = errno;
    done = false;
  }
  out.handle = -1;
  if (done && out.held == output_file::kind::hidden) done = name_hidden(out, error);
  if (!done) {
    if (named) unlink(out.name.c_str());  // made by this run a moment ago
    abandon_output(out);
    return false;
  }
  clean_up_on_signal("");
  out.held = output_file::kind::none;
  return true;
}

void abandon_output(output_file& out) {
  if (out.held == output_file::kind::in_place) remove_in_place(out.name.c_str(), out.handle);
  if (out.handle >= 0) close(out.handle);
  out.handle = -1;
  // A staged file vanishes as it is closed, and the old file was not touched.
  if (out.existing_handle >= 0) close(out.existing_handle);
  out.existing_handle = -1;
  if (out.held == output_file::kind::hidden) unlink(out.hidden_name.c_str());
  clean_up_on_signal("");
  out.held = output_file::kind::none;
}

}  // namespace vostrel::platform
