// The map file on POSIX: the name as typed, and file descriptors.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/map_file.h"

std::string name_in_open_form(std::string_view typed) {
  return std::string(typed);
}

std::string system_error_text(int code) {
  return std::strerror(code);  // NOLINT(concurrency-mt-unsafe): the program has one thread
}

bool backslash_separates_folders() {
  return false;
}

namespace {

file_status system_error() {
  return {file_fault::system, errno};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

file_status map_file_open(const char* name, int& file) {
  struct stat named {};
  if (stat(name, &named) != 0) {
    return system_error();
  }
  if (!S_ISREG(named.st_mode)) {
    return {file_fault::not_regular, 0};
  }
  // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name meanwhile.
  const int opened_fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened_fd < 0) {
    return system_error();
  }
  struct stat opened {};
  if (fstat(opened_fd, &opened) != 0) {
    const file_status status = system_error();
    close(opened_fd);
    return status;
  }
  if (!same_file(opened, named)) {
    close(opened_fd);
    return {file_fault::replaced, 0};
  }
  const int flags = fcntl(opened_fd, F_GETFL);
  if (flags < 0 || fcntl(opened_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const file_status status = system_error();
    close(opened_fd);
    return status;
  }
  if (opened_fd > STDERR_FILENO) {
    file = opened_fd;
    return file_ok;
  }
  // A standard descriptor was closed when the program started: console text written to it
  // must never land in the map, so the map moves above the three.
  const int moved = fcntl(opened_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const file_status status = moved < 0 ? system_error() : file_ok;
  close(opened_fd);
  if (status.ok()) {
    file = moved;
  }
  return status;
}

standard_streams map_file_shares_standard_streams(int file) {
  struct stat map {};
  struct stat stream {};
  standard_streams shared;
  if (fstat(file, &map) != 0) {
    return shared;
  }
  shared.output = fstat(STDOUT_FILENO, &stream) == 0 && same_file(map, stream);
  shared.error = fstat(STDERR_FILENO, &stream) == 0 && same_file(map, stream);
  return shared;
}

file_status map_file_lock(int file, bool wait) {
  // flock rather than an fcntl lock: it belongs to this open file, so no other descriptor's
  // close can drop it, and it needs no byte range. Linux, the BSDs and macOS all have it,
  // whereas fcntl's open-file locks are Linux's own, and Linux carries flock over NFS.
  for (;;) {
    if (flock(file, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
      return file_ok;
    }
    if (errno == EWOULDBLOCK && !wait) {
      return {file_fault::busy, 0};
    }
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
      return {file_fault::cannot_lock, errno};
    }
    if (errno != EINTR) {
      return system_error();
    }
  }
}

file_status map_file_still_named(const char* name, int file) {
  struct stat named {};
  struct stat opened {};
  if (stat(name, &named) != 0 || fstat(file, &opened) != 0) {
    return system_error();
  }
  return same_file(named, opened) ? file_ok : file_status{file_fault::replaced, 0};
}

file_status map_file_size(int file, std::uint64_t& size) {
  struct stat info {};
  if (fstat(file, &info) != 0) {
    return system_error();
  }
  size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  return file_ok;
}

file_status map_file_reserve(int file, std::uint32_t pos, std::size_t size) {
#ifdef __linux__
  // FALLOC_FL_KEEP_SIZE: blocks for the holes among these bytes, and nothing else changes.
  for (;;) {
    if (fallocate(file, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(pos), static_cast<off_t>(size)) ==
        0) {
      return file_ok;
    }
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO) {
      return system_error();
    }
    if (errno != EINTR) {
      return file_ok;  // a file system that cannot reserve
    }
  }
#else
  // posix_fallocate would lengthen the file, or write zeros where the system cannot reserve.
  (void)file;
  (void)pos;
  (void)size;
  return file_ok;
#endif
}

// Repeats `transfer` (a pread or a pwrite of the bytes from `done` on) until all bytes have
// passed. `done` receives how many did; a transfer that moves nothing is `stalled`.
template <typename Transfer>
file_status transfer_all(std::size_t size, std::size_t& done, file_fault stalled,
                         Transfer transfer) {
  done = 0;
  while (done < size) {
    const ssize_t n = transfer(done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return system_error();
    }
    if (n == 0) {
      return {stalled, 0};
    }
    done += static_cast<std::size_t>(n);
  }
  return file_ok;
}

file_status map_file_read_at(int file, std::uint32_t pos, unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  return transfer_all(size, done, file_fault::ended, [&](std::size_t from) {
    return pread(file, data + from, size - from, static_cast<off_t>(pos + from));
  });
}

file_status map_file_write_at(int file, std::uint32_t pos, const unsigned char* data,
                              std::size_t size, std::size_t& written) {
  const file_status status =
      transfer_all(size, written, file_fault::no_progress, [&](std::size_t from) {
        return pwrite(file, data + from, size - from, static_cast<off_t>(pos + from));
      });
#ifdef __linux__
  // Starts the disk write of these bytes now, so that the flush at the end waits for less:
  // a tenth off a run on the largest map. Only a hint: the flush reports any failure.
  if (status.ok()) {
    sync_file_range(file, static_cast<off_t>(pos), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  }
#endif
  return status;
}

file_status map_file_sync(int file) {
  for (;;) {
    // fdatasync: the map keeps its length, so the data alone need reach the disk.
    if (fdatasync(file) == 0) {
      return file_ok;
    }
    if (errno != EINTR) {
      return system_error();
    }
  }
}

file_status map_file_close(int file) {
  // Linux releases the descriptor even when close reports EINTR, so it is never retried;
  // the data is on the disk by then.
  return close(file) == 0 || errno == EINTR ? file_ok : system_error();
}

std::uint64_t map_file_write_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limit.rlim_cur;
}

}  // namespace

const map_file_ops platform_map_file{
    .open = map_file_open,
    .shares_standard_streams = map_file_shares_standard_streams,
    .lock = map_file_lock,
    .still_named = map_file_still_named,
    .size = map_file_size,
    .reserve = map_file_reserve,
    .read_at = map_file_read_at,
    .write_at = map_file_write_at,
    .sync = map_file_sync,
    .close = map_file_close,
    .write_limit = map_file_write_limit,
};
