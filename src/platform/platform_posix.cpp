// platform_posix.cpp - the platform layer over POSIX.
#include "platform/platform.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace vostrel::platform {

namespace {

// Lead bytes of the locale chosen at start. In UTF-8 and single-byte
// locales no byte protects the next one; in a double-byte locale (Shift-JIS,
// GBK, Big5...) a byte that opens an unfinished character does.
bool lead_bytes[256] = {};

void classify_lead_bytes() {
  const char* codeset = nl_langinfo(CODESET);
  if (MB_CUR_MAX <= 1 || codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0) {
    return;
  }
  for (int b = 0x80; b < 256; ++b) {
    std::mbstate_t state{};
    const char c = static_cast<char>(b);
    lead_bytes[b] = std::mbrlen(&c, 1, &state) == static_cast<std::size_t>(-2);
  }
}

// --- removal of an unfinished output on a signal -------------------------
//
// The handler may run at any moment, on any thread, so it touches only
// these two, and calls only async-signal-safe functions. The name is
// written while cleanup_armed is 0, and armed only once it is whole.

volatile std::sig_atomic_t cleanup_armed = 0;
char cleanup_name[4096];  // a name in the current directory
// The open output when it is written in place: where its name cannot be
// removed (the directory is closed to us), it is at least left empty rather
// than looking like a finished expansion.
volatile std::sig_atomic_t cleanup_handle = -1;

// Drops the incomplete output written in place.
void remove_in_place(const char* name, int handle) {
  if (unlink(name) != 0 && handle >= 0) {
    // Where this fails as well, nothing is left to try from a handler.
    [[maybe_unused]] const int truncated = ftruncate(handle, 0);
  }
}

void remove_and_end(int signal_number) {
  if (cleanup_armed) remove_in_place(cleanup_name, cleanup_handle);
  // SA_RESETHAND has put back the default action; the signal raised here
  // waits until the handler returns, then ends the process as it would
  // have without the handler.
  raise(signal_number);
}

void arm_cleanup_on_signals() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    // A signal ignored when the program was started stays ignored.
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
      continue;
    }
    action = {};
    action.sa_handler = remove_and_end;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

// Names `name` as the file a signal removes (emptying `handle` where it
// cannot be removed); an empty name removes nothing.
void clean_up_on_signal(const std::string& name, int handle = -1) {
  cleanup_armed = 0;
  if (name.empty() || name.size() >= sizeof cleanup_name) return;
  std::memcpy(cleanup_name, name.c_str(), name.size() + 1);
  cleanup_handle = handle;
  cleanup_armed = 1;
}

// --- the output file ------------------------------------------------------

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
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(getpid()) << 32);
    for (unsigned char& n : noise) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      n = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string name = hidden_prefix;
  for (const unsigned char n : noise) name += digits[n % (sizeof digits - 1)];
  return name;
}

int open_retrying(const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file without a name in the current directory: nothing of it is left if
// the process dies. Naming it later goes through /proc, so without /proc
// there is none. -1 (errno set) where the file system cannot make one.
int open_unnamed() {
#ifdef O_TMPFILE
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  return open_retrying(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// A file under a fresh hidden name, created exclusively: never one that
// exists. Only a name clash is retried.
int open_hidden(std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = hidden_name_candidate();
    clean_up_on_signal(name);  // armed before the file can exist
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) clean_up_on_signal("");
      return fd;
    }
  }
  clean_up_on_signal("");
  return -1;  // errno is EEXIST
}

// The existing output, emptied, for when no file can be made beside it. It
// must be a regular file: a link is not followed and a pipe is not waited on.
int open_existing_emptied(const std::string& name) {
  const int fd = open_retrying(name.c_str(),
                               O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0 ||
      fcntl(fd, F_SETFL, 0) != 0) {
    const int error = errno;
    close(fd);
    errno = S_ISREG(st.st_mode) ? error : EINVAL;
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

// Links the open unnamed file to `name`, through its /proc entry; fails on
// any existing name.
bool link_unnamed(int fd, const std::string& name) {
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

// The contents made final while the file is open: its mode before any name
// shows it, so that nobody the input keeps out can read it at any moment,
// and, when it replaces a file, on stable storage before the name moves, so
// that a power cut leaves the old file or the new one, never an empty one.
bool settle_contents(const output_file& out) {
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t wanted = out.permissions >= 0 ? static_cast<mode_t>(out.permissions) : 0666;
  if (out.held != output_file::kind::in_place &&
      (fchmod(out.handle, wanted & 0777 & ~mask) != 0 ||
       (out.replacing && fsync(out.handle) != 0))) {
    return false;
  }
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
  out.handle = open_existing_emptied(out.name);
  if (out.handle < 0) {
    error = errno;
    return false;
  }
  out.held = output_file::kind::in_place;
  clean_up_on_signal(out.name, out.handle);
  return true;
}

bool complete_output(output_file& out, int& error) {
  bool named = false;  // the unnamed file took the output name itself
  bool done = settle_contents(out);
  if (done && out.held == output_file::kind::unnamed) {
    done = out.replacing ? give_unnamed_a_hidden_name(out) : link_unnamed(out.handle, out.name);
    named = done && !out.replacing;
  }
  if (!done) error = errno;
  if (close(out.handle) != 0 && done) {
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
  if (out.held == output_file::kind::hidden) unlink(out.hidden_name.c_str());
  clean_up_on_signal("");
  out.held = output_file::kind::none;
}

void prefer_large_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Where large pages come only on request, this is the request; a refusal
  // leaves small pages, which work the same.
  (void)madvise(data, size, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void start_process() {
  std::setlocale(LC_ALL, "");
  classify_lead_bytes();
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Handle 0 is read, 1 and 2 written, 2 also read for the reply.
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_RDWR);
      if (opened != fd) std::abort();  // lower handles are open, so this cannot miss
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit a write then fails with EFBIG, which is reported
  // and cleaned up like any other write error.
  std::signal(SIGXFSZ, SIG_IGN);
  arm_cleanup_on_signals();
}

bool name_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

int open_input(const char* path, int& error) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) error = errno;
  return fd;
}

bool status_of(int handle, file_status& status) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  status.size = static_cast<std::int64_t>(st.st_size);
  status.mtime = static_cast<std::int64_t>(st.st_mtime);
  status.permissions = static_cast<int>(st.st_mode & 0777);
  status.regular = S_ISREG(st.st_mode);
  return true;
}

bool is_same_file(int handle, const char* name) {
  struct stat open_st;
  struct stat named_st;
  return fstat(handle, &open_st) == 0 && stat(name, &named_st) == 0 &&
         open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
}

std::ptrdiff_t read_file(int handle, std::uint8_t* data, std::size_t size,
                         int& error) {
  ssize_t n;
  do {
    n = read(handle, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) error = errno;
  return n;
}

bool write_file(int handle, const std::uint8_t* data, std::size_t size,
                int& error) {
  while (size > 0) {
    const ssize_t n = write(handle, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress would otherwise be retried forever.
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::ptrdiff_t read_file_at(int handle, std::uint8_t* data, std::size_t size,
                            std::uint64_t offset, int& error) {
  ssize_t n;
  do {
    n = pread(handle, data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) error = errno;
  return n;
}

unsigned usable_processors() {
#ifdef CPU_COUNT
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool close_file(int handle, int& error) {
  if (close(handle) == 0) return true;
  error = errno;
  return false;
}

std::ptrdiff_t read_reply(char* data, std::size_t size, int& error) {
  ssize_t n;
  do {
    n = read(2, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) error = errno;
  return n;
}

std::string error_text(int error) { return std::strerror(error); }

bool is_lead_byte(unsigned char byte) { return lead_bytes[byte]; }

}  // namespace vostrel::platform
