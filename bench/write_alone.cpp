// write_alone.cpp - the floor under a run's writing: a process that only
// writes SIZE bytes into TARGET, as the program's output does (storage set
// aside first, then 1 MiB writes), from one buffer touched before the
// first write. bench/compare.py builds and times it beside dd.
//
// Usage: write_alone SIZE TARGET
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_alone SIZE TARGET\n");
    return 2;
  }
  const long long size = std::atoll(argv[1]);
  const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || size < 0) return 1;
  constexpr std::size_t block = std::size_t{1} << 20;
  static unsigned char buffer[block];
  std::memset(buffer, 'x', sizeof buffer);  // warm, and not all zero
  if (size > 0) (void)posix_fallocate(fd, 0, size);
  for (long long done = 0; done < size;) {
    const std::size_t n =
        size - done < static_cast<long long>(block) ? static_cast<std::size_t>(size - done) : block;
    const ssize_t w = write(fd, buffer, n);
    if (w <= 0) return 1;
    done += w;
  }
  return close(fd) == 0 ? 0 : 1;
}
