// platform_posix.cpp - the platform layer over POSIX.
#include "platform/platform.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

int open_output(const char* name, bool replace, int& error) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  int fd;
  do {
    fd = open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) error = errno;
  return fd;
}

bool status_of(int handle, file_status& status) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  status.size = static_cast<std::int64_t>(st.st_size);
  status.mtime = static_cast<std::int64_t>(st.st_mtime);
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

bool close_file(int handle, int& error) {
  if (close(handle) == 0) return true;
  error = errno;
  return false;
}

void remove_file(const char* name) { unlink(name); }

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
