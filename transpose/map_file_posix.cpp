// Map file access on POSIX through file descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "transpose/map_file.h"

int map_file_open(const char* name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; anything but a regular file is refused.
  const int file = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    return -1;
  }
  struct stat info {};
  const int flags = fcntl(file, F_GETFL);
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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
// passed; a transfer that moves nothing is the end of the file or a full disk.
template <typename Transfer>
bool transfer_all(std::size_t size, Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = transfer(done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool map_file_read_at(int file, std::uint32_t pos, unsigned char* data, std::size_t size) {
  return transfer_all(size, [&](std::size_t done) {
    return pread(file, data + done, size - done, static_cast<off_t>(pos + done));
  });
}

bool map_file_write_at(int file, std::uint32_t pos, const unsigned char* data, std::size_t size) {
  const bool written = transfer_all(size, [&](std::size_t done) {
    return pwrite(file, data + done, size - done, static_cast<off_t>(pos + done));
  });
#ifdef __linux__
  // Starts the disk write of these bytes now, so that the flush at the end waits for less:
  // a tenth off a run on the largest map. Only a hint: the flush reports any failure.
  if (written) {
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
