// Map file access on POSIX through file descriptors.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "transpose/map_file.h"

int map_file_open(const char* name) {
  struct stat named {};
  if (stat(name, &named) != 0 || !S_ISREG(named.st_mode)) {
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name meanwhile.
  const int file = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    return -1;
  }
  struct stat opened {};
  const int flags = fcntl(file, F_GETFL);
  if (fstat(file, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
      flags < 0 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(file);
    return -1;
  }
  if (file > STDERR_FILENO) {
    return file;
  }
  // A standard descriptor was closed when the program started: console text written to it
  // must never land in the map, so the map moves above the three.
  const int moved = fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(file);
  return moved < 0 ? -1 : moved;
}

bool map_file_lock(int file) {
  // flock rather than an fcntl lock: it belongs to this open file, so no other descriptor's
  // close can drop it, and it needs no byte range. Linux, the BSDs and macOS all have it,
  // whereas fcntl's open-file locks are Linux's own, and Linux carries flock over NFS.
  for (;;) {
    if (flock(file, LOCK_EX) == 0) {
      return true;
    }
    if (errno != EINTR) {
      return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
    }
  }
}

bool map_file_size(int file, std::uint64_t& size) {
  struct stat info {};
  if (fstat(file, &info) != 0 || info.st_size < 0) {
    return false;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

namespace {

// Repeats `transfer` (a pread or a pwrite of the bytes from `done` on) until all bytes have
// passed; a transfer that moves nothing is the end of the file or a full disk. Returns how
// many bytes passed.
template <typename Transfer>
std::size_t transfer_all(std::size_t size, Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = transfer(done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

bool map_file_read_at(int file, std::uint32_t pos, unsigned char* data, std::size_t size) {
  return transfer_all(size, [&](std::size_t done) {
           return pread(file, data + done, size - done, static_cast<off_t>(pos + done));
         }) == size;
}

std::size_t map_file_write_at(int file, std::uint32_t pos, const unsigned char* data,
                              std::size_t size) {
  const std::size_t written = transfer_all(size, [&](std::size_t done) {
    return pwrite(file, data + done, size - done, static_cast<off_t>(pos + done));
  });
#ifdef __linux__
  // Starts the disk write of these bytes now, so that the flush at the end waits for less:
  // a tenth off a run on the largest map. Only a hint: the flush reports any failure.
  if (written == size) {
    sync_file_range(file, static_cast<off_t>(pos), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  }
#endif
  return written;
}

bool map_file_sync(int file) {
  for (;;) {
    // fdatasync: the map keeps its length, so the data alone need reach the disk.
    if (fdatasync(file) == 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

bool map_file_close(int file) {
  // Linux releases the descriptor even when close reports EINTR, so it is never retried;
  // the data is on the disk by then.
  return close(file) == 0 || errno == EINTR;
}

std::uint64_t map_file_write_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limit.rlim_cur;
}
