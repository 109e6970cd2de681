// The map file on POSIX, through file descriptors: its open, lock and name, and the plain I/O.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_room.h"
#include "platform/map_file.h"
#include "platform/map_stage.h"

std::string name_in_open_form(std::string_view typed) {
  return std::string(typed);
}

namespace {

// strerror_r comes in two forms: the XSI one fills the buffer, the GNU one may return a text
// of its own instead.
[[maybe_unused]] const char* error_text_of(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* error_text_of(const char* result, const char* /*buffer*/) {
  return result;
}

}  // namespace

std::string_view system_error_text(int code, std::span<char> storage) {
  storage[0] = '\0';
  const std::string_view text =
      error_text_of(strerror_r(code, storage.data(), storage.size()), storage.data());
  return text;
}

std::string system_error_text(int code) {
  std::array<char, 256> storage{};
  return std::string(system_error_text(code, storage));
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
  // It also turns a lease that another program holds (as file servers take) into
  // EWOULDBLOCK rather than a wait of its own: the open has started the lease's break, and
  // the caller tries again.
  const int opened_fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened_fd < 0) {
    return errno == EWOULDBLOCK ? file_status{file_fault::busy, 0} : system_error();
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

// Which of standard output and error are the file `info` describes.
standard_streams standard_streams_that_are(const struct stat& info) {
  struct stat stream {};
  return {fstat(STDOUT_FILENO, &stream) == 0 && same_file(info, stream),
          fstat(STDERR_FILENO, &stream) == 0 && same_file(info, stream)};
}

}  // namespace

standard_streams standard_streams_named(const char* name) {
  struct stat named {};
  return stat(name, &named) == 0 ? standard_streams_that_are(named) : standard_streams{};
}

namespace {

standard_streams map_file_shares_standard_streams(int file) {
  struct stat map {};
  return fstat(file, &map) == 0 ? standard_streams_that_are(map) : standard_streams{};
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
    // macOS reports ENOTSUP, which differs there from EOPNOTSUPP, as its flock documents.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL) {
      return {file_fault::cannot_lock, errno};
    }
    if (errno != EINTR) {
      return system_error();
    }
  }
}

file_identity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// A descriptor that keeps the open `file` from being freed, and so its number from going to a
// new file, without opening it again: a path-only one, which holds no lock, lease or access
// of its own, where the system has them and /proc names the file; otherwise a duplicate.
int hold_file(int file) {
#ifdef MAPTRANSPOSE_HAVE_O_PATH
  std::array<char, 32> path{};
  (void)std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", file);
  const int held = open(path.data(), O_PATH | O_CLOEXEC);
  if (held > STDERR_FILENO) {
    return held;
  }
  if (held >= 0) {
    close(held);
  }
#endif
  return fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

file_status map_file_identify(int file, file_identity& identity) {
  struct stat opened {};
  if (fstat(file, &opened) != 0) {
    return system_error();
  }
  const int held = hold_file(file);
  if (held < 0) {
    return system_error();
  }
  identity = identity_of(opened);
  identity.held = held;
  return file_ok;
}

void map_file_forget(file_identity& identity) {
  if (identity.held >= 0) {
    close(identity.held);
    identity.held = -1;
  }
}

file_status map_file_still_named(const char* name, const file_identity& identity) {
  struct stat named {};
  if (stat(name, &named) != 0) {
    return system_error();
  }
  const file_identity now = identity_of(named);
  return now.volume == identity.volume && now.index == identity.index
             ? file_ok
             : file_status{file_fault::replaced, 0};
}

file_status map_file_size(int file, std::uint64_t& size) {
  struct stat info {};
  if (fstat(file, &info) != 0) {
    return system_error();
  }
  size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  return file_ok;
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
#ifdef MAPTRANSPOSE_HAVE_SYNC_FILE_RANGE
  // Starts the disk write of these bytes now, so that the flush at the end waits for less:
  // a tenth off a run on the largest map. Only a hint: the flush reports any failure. Not on
  // a file system that copies every write, where each early write becomes an extent and the
  // records of its own, and the pass takes a third longer than with one flush at the end.
  // Nor on a staged copy, a file with no name, whose early writes each become an extent that
  // the swap then exchanges on its own: a sixth off the staged run.
  struct stat named {};
  if (status.ok() && !copies_every_write(file) && fstat(file, &named) == 0 && named.st_nlink > 0) {
    sync_file_range(file, static_cast<off_t>(pos), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  }
#endif
  return status;
}

// The flush that reaches the disk: on macOS fsync leaves the data in the drive's cache, and
// F_FULLFSYNC, which some file systems refuse, empties it.
int flush_to_disk(int file) {
#ifdef MAPTRANSPOSE_HAVE_FULLFSYNC
  if (fcntl(file, F_FULLFSYNC) == 0) {
    return 0;
  }
  if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOTTY) {
    return -1;
  }
#endif
#ifdef MAPTRANSPOSE_HAVE_FDATASYNC
  // The map keeps its length, so the data alone need reach the disk.
  return fdatasync(file);
#else
  return fsync(file);
#endif
}

file_status map_file_sync(int file) {
  for (;;) {
    if (flush_to_disk(file) == 0) {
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
  return static_cast<std::uint64_t>(limit.rlim_cur);  // signed on FreeBSD, never negative
}

}  // namespace

const map_file_ops platform_map_file{
    .open = map_file_open,
    .shares_standard_streams = map_file_shares_standard_streams,
    .lock = map_file_lock,
    .identify = map_file_identify,
    .forget = map_file_forget,
    .still_named = map_file_still_named,
    .size = map_file_size,
    .reserve = reserve_room,
    .unreserve = give_back_room,
    .free_space = room_for_writes,
    .read_at = map_file_read_at,
    .write_at = map_file_write_at,
    .sync = map_file_sync,
    .close = map_file_close,
    .write_limit = map_file_write_limit,
    .stage = stage_map,
    .swap_in = swap_in_stage,
    .drop_stage = drop_stage,
};
