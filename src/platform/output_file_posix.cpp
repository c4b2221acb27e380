// output_file_posix.cpp - what the output file is made with over POSIX:
// unnamed and hidden private files, naming and removing them, the old file
// opened, locked, made private (access list, lease) and sized, modes,
// owners and times, and the temporary folders. Which of these a run takes, and when, is the front
// end's.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_detail.h"

namespace vostrel::platform {

using detail::open_retrying;
using detail::retrying;

namespace {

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

int access_for(private_use use) { return use == private_use::staging ? O_RDWR : O_WRONLY; }

}  // namespace

int output_name_problem(const std::string& name) {
  struct stat st;
  if (name.empty()) return ENOENT;
  if (lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  return 0;
}

int open_unnamed(const std::string& directory, private_use use, int& error) {
#ifdef O_TMPFILE
  const std::string folder = directory.empty() ? "." : directory;
  const int fd = open_retrying(folder.c_str(), O_TMPFILE | access_for(use) | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // Named later through /proc or by its handle, so where neither serves
  // the output takes a hidden name instead.
  if (use == private_use::staging || proc_shows_open_files() || may_link_by_handle(fd)) return fd;
  close(fd);
#else
  (void)directory;
  (void)use;
#endif
  error = EOPNOTSUPP;
  return -1;
}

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
  std::string name = ".vostrel-";
  for (const unsigned char n : noise) name += digits[n % (sizeof digits - 1)];
  return name;
}

int create_private_file(const std::string& name, private_use use, int& error) {
  const int fd = open_retrying(name.c_str(), access_for(use) | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) error = errno;
  return fd;
}

bool keep_on_close(int, int&) { return true; }  // no file here vanishes with its handle

bool link_unnamed(int handle, const std::string& name, int& error) {
  bool linked = false;
  if (proc_shows_open_files()) {
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  } else {
    linked = linkat(handle, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
  }
  if (!linked) error = errno;
  return linked;
}

bool rename_file(const std::string& from, const std::string& to, bool replacing, int& error) {
  if (replacing) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
  } else if (link(from.c_str(), to.c_str()) == 0) {
    // A link fails on any existing name, where a rename would replace it.
    unlink(from.c_str());
    return true;
  }
  error = errno;
  return false;
}

bool remove_name(const std::string& name) { return unlink(name.c_str()) == 0; }

int open_existing(const std::string& name, int& error) {
  const int fd = open_retrying(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st;
  // Blocking again once it is known to be a regular file.
  const bool status_known = fstat(fd, &st) == 0;
  const bool regular = status_known && S_ISREG(st.st_mode);
  if (!regular || fcntl(fd, F_SETFL, 0) != 0) {
    error = status_known && !regular ? EINVAL : errno;
    close(fd);
    return -1;
  }
  return fd;
}

bool try_lock_exclusively(int handle, bool& elsewhere, int& error) {
  elsewhere = false;
  // A file system without locks cannot be held this way, nor by the other
  // run: it goes on without.
  if (retrying([&] { return flock(handle, LOCK_EX | LOCK_NB); }) == 0 || errno == ENOLCK ||
      errno == EOPNOTSUPP) {
    return true;
  }
  elsewhere = errno == EWOULDBLOCK;
  error = errno;
  return false;
}

long long acting_user() { return static_cast<long long>(geteuid()); }

bool may_change_mode(const file_status& status) {
  return geteuid() == 0 || status.owner == static_cast<long long>(geteuid());
}

bool drop_extended_access(int handle, int& error) {
  // The access list of a file is kept as this attribute; without it, the
  // mode bits are all there is.
  if (fremovexattr(handle, "system.posix_acl_access") == 0 || errno == ENODATA ||
      errno == EOPNOTSUPP) {
    return true;
  }
  error = errno;
  return false;
}

bool hold_alone(int handle, int& error) {
  // Someone opening the file breaks the lease, which the system tells the
  // holder by a signal: one that ends nothing, as held_alone asks anyway.
  (void)fcntl(handle, F_SETSIG, SIGURG);
  if (fcntl(handle, F_SETLEASE, F_WRLCK) == 0) return true;
  error = errno == EAGAIN || errno == EBUSY ? ETXTBSY : ENOLCK;
  return false;
}

bool held_alone(int handle) { return fcntl(handle, F_GETLEASE) == F_WRLCK; }

void let_go(int handle) { (void)fcntl(handle, F_SETLEASE, F_UNLCK); }

bool reserve_file_size(int handle, std::uint64_t size, int& error) {
  struct stat st;
  if (fstat(handle, &st) != 0) {
    error = errno;
    return false;
  }
  // An empty range is no request at all (the system calls it invalid).
  if (size == 0 ||
      retrying([&] { return fallocate(handle, 0, 0, static_cast<off_t>(size)); }) == 0) {
    return true;
  }
  const int failure = errno;
  if (failure == EOPNOTSUPP) {
    if (static_cast<std::uint64_t>(st.st_size) >= size ||
        retrying([&] { return ftruncate(handle, static_cast<off_t>(size)); }) == 0) {
      return true;
    }
    error = errno;
    return false;
  }
  // What was set aside before the failure goes back with the old size.
  (void)retrying([&] { return ftruncate(handle, st.st_size); });
  error = failure;
  return false;
}

bool names_stay_in(const std::string& folder) {
  const int fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  int flags = 0;
  const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  close(fd);
  return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

bool set_file_size(int handle, std::uint64_t size, int& error) {
  if (retrying([&] { return ftruncate(handle, static_cast<off_t>(size)); }) == 0) return true;
  error = errno;
  return false;
}

int output_permissions(const file_status& input) {
  const mode_t mask = umask(0);
  umask(mask);
  const int wanted = input.permissions >= 0 ? input.permissions : 0666;
  return wanted & 0777 & static_cast<int>(~mask);
}

bool set_permissions(int handle, int permissions, int& error) {
  if (fchmod(handle, static_cast<mode_t>(permissions)) == 0) return true;
  error = errno;
  return false;
}

void take_owner(int handle, const file_status& in) {
  // Only root, or a process with the capability, may give a file away; a
  // member of the input's group may still give it that group.
  if (in.owner >= 0 && in.group >= 0 &&
      fchown(handle, static_cast<uid_t>(in.owner), static_cast<gid_t>(in.group)) != 0) {
    [[maybe_unused]] const int grouped =
        fchown(handle, static_cast<uid_t>(-1), static_cast<gid_t>(in.group));
  }
}

void take_times(int handle, const file_status& in) {
  if (!in.times_known) return;
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(in.atime);
  times[0].tv_nsec = in.atime_nsec;
  times[1].tv_sec = static_cast<time_t>(in.mtime);
  times[1].tv_nsec = in.mtime_nsec;
  (void)futimens(handle, times);
}

bool flush_to_disk(int handle, int& error) {
  if (fsync(handle) == 0) return true;
  error = errno;
  return false;
}

bool push_pending_writes(int handle, int& error) {
  // Every close of a file sends what is held back and reports its failure;
  // closing a duplicate does that while the file can still be dropped.
  const int copy = fcntl(handle, F_DUPFD_CLOEXEC, 3);
  if (copy >= 0 && close(copy) == 0) return true;
  error = errno;
  return false;
}

std::vector<std::string> temporary_folders() {
  std::vector<std::string> folders;
  const char* chosen = std::getenv("TMPDIR");
  if (chosen != nullptr && chosen[0] != '\0') folders.push_back(std::string(chosen) + "/");
#ifdef P_tmpdir
  folders.push_back(std::string(P_tmpdir) + "/");
#else
  folders.push_back("/tmp/");
#endif
  return folders;
}

}  // namespace vostrel::platform
