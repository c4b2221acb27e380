// no_unnamed_files.cpp - preloaded into the program by the whole-program
// tests (LD_PRELOAD) to stand for a file system that makes no files without
// a name: an open with O_TMPFILE fails with EOPNOTSUPP, as it does there,
// and every other open goes on to the C library. The program then makes
// its output under a hidden name, the way that systems without unnamed
// files take.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using open_call = int (*)(const char*, int, ...);

// The mode argument is there only when the flags ask for one.
int forward(const char* symbol, const char* path, int flags, std::va_list args) {
  const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const int mode = has_mode ? va_arg(args, int) : 0;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const auto next = reinterpret_cast<open_call>(dlsym(RTLD_NEXT, symbol));
  return has_mode ? next(path, flags, mode) : next(path, flags);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  std::va_list args;
  va_start(args, flags);
  const int fd = forward("open", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  std::va_list args;
  va_start(args, flags);
  const int fd = forward("open64", path, flags, args);
  va_end(args);
  return fd;
}
