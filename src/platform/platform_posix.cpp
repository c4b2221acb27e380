// platform_posix.cpp - the platform layer over POSIX: process start, file
// status, reads and writes, preallocation, the reply, processors, large pages, error texts
// and lead bytes. The output file is in output_file_posix.cpp.
#include <fcntl.h>
#include <langinfo.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/platform.h"
#include "platform/posix_detail.h"
#include "platform/write_gate.h"

namespace vostrel::platform {

using detail::open_retrying;
using detail::retrying;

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

}  // namespace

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
  // Only what the program uses of the user's locale: the characters (lead
  // bytes, the code set) and the system's error texts. Every category costs
  // its own files to load at the start of each run.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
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
  detail::arm_cleanup_on_signals();
}

bool name_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

int open_input(const char* path, int& error) {
  const int fd = open_retrying(path, O_RDONLY | O_CLOEXEC, 0);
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
  status.times_known = true;
  status.mtime_nsec = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  status.atime = static_cast<std::int64_t>(st.st_atim.tv_sec);
  status.atime_nsec = static_cast<std::int32_t>(st.st_atim.tv_nsec);
  status.owner = static_cast<long long>(st.st_uid);
  status.group = static_cast<long long>(st.st_gid);
  return true;
}

bool is_same_file(int handle, const char* name) {
  struct stat open_st;
  struct stat named_st;
  return fstat(handle, &open_st) == 0 && stat(name, &named_st) == 0 &&
         open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
}

std::ptrdiff_t read_file(int handle, std::uint8_t* data, std::size_t size, int& error) {
  const ssize_t n = retrying([&] { return read(handle, data, size); });
  if (n < 0) error = errno;
  return n;
}

std::ptrdiff_t detail::write_some(int handle, const std::uint8_t* data, std::size_t size,
                                  int& error) {
  const ssize_t n = retrying([&] { return write(handle, data, size); });
  if (n < 0) error = errno;
  return n;
}

bool preallocate(int handle, std::uint64_t offset, std::uint64_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
  return retrying([&] {
           return fallocate(handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                            static_cast<off_t>(size));
         }) == 0;
#else
  (void)handle;
  (void)offset;
  (void)size;
  return false;
#endif
}

void release_preallocation(int handle) {
  // A cut to the size the file has frees what lies past it and nothing else,
  // wherever the file's writing began.
  struct stat st;
  if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return;
  (void)retrying([&] { return ftruncate(handle, st.st_size); });
}

std::ptrdiff_t read_file_at(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset,
                            int& error) {
  const ssize_t n = retrying([&] { return pread(handle, data, size, static_cast<off_t>(offset)); });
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

// Handle 2 is read as it is: nothing to make ready or let go.
void open_reply() {}

std::ptrdiff_t read_reply(char* data, std::size_t size, int& error) {
  const ssize_t n = retrying([&] { return read(2, data, size); });
  if (n < 0) error = errno;
  return n;
}

void close_reply() {}

bool write_text(std::FILE* stream, const char* text, std::size_t size, int& error) {
  errno = 0;
  if (std::fwrite(text, 1, size, stream) == size && std::fflush(stream) == 0) {
    return true;
  }
  error = errno != 0 ? errno : EIO;
  return false;
}

std::string error_text(int error) { return std::strerror(error); }

bool is_lead_byte(unsigned char byte) { return lead_bytes[byte]; }

// Names are the bytes the system knows them by.
bool code_page_spelling(const std::string& name, std::string& bytes) {
  bytes = name;
  return true;
}

std::string from_code_page(const std::string& bytes) { return bytes; }

}  // namespace vostrel::platform
