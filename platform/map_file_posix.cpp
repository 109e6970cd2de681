// The map file on POSIX: the name as typed, and file descriptors.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef MAPTRANSPOSE_HAVE_LINUX_EXTENTS
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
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

file_status map_file_identify(int file, file_identity& identity) {
  struct stat opened {};
  if (fstat(file, &opened) != 0) {
    return system_error();
  }
  identity = identity_of(opened);
  return file_ok;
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

#ifdef MAPTRANSPOSE_HAVE_LINUX_EXTENTS
// Calls `each` with the extents of the bytes from `pos` to `end`, a few at a time; false
// where the file system cannot tell them.
template <typename Each>
bool for_each_extent(int file, std::uint64_t pos, std::uint64_t end, std::uint32_t flags,
                     Each each) {
  constexpr std::uint32_t at_a_time = 32;
  // The request's head, then room for the extents that the system fills in after it.
  alignas(struct fiemap)
      std::array<unsigned char, sizeof(struct fiemap) + at_a_time * sizeof(struct fiemap_extent)>
          request{};
  auto* const head = reinterpret_cast<struct fiemap*>(request.data());
  while (pos < end) {
    request.fill(0);
    head->fm_start = pos;
    head->fm_length = end - pos;
    head->fm_extent_count = at_a_time;
    head->fm_flags = flags;
    if (ioctl(file, FS_IOC_FIEMAP, head) != 0) {
      return false;
    }
    const std::uint32_t found = std::min(head->fm_mapped_extents, at_a_time);
    if (found == 0) {
      return true;
    }
    for (std::uint32_t i = 0; i < found; ++i) {
      each(head->fm_extents[i]);
    }
    const struct fiemap_extent& last = head->fm_extents[found - 1];
    if ((last.fe_flags & FIEMAP_EXTENT_LAST) != 0) {
      return true;
    }
    pos = last.fe_logical + last.fe_length;
  }
  return true;
}

// Whether the file system of `info` writes every overwrite to new blocks.
bool copies_every_write(const struct statfs& info) {
  // bcachefs and ZFS have no constant of their own in the system's headers. Every magic
  // number is 32 bits, while f_type is as wide as a long, signed, on 32-bit systems too.
  constexpr std::uint32_t bcachefs_magic = 0xca451a4e;
  constexpr std::uint32_t zfs_magic = 0x2fc12fc1;
  const auto type = static_cast<std::uint32_t>(info.f_type);
  return type == BTRFS_SUPER_MAGIC || type == bcachefs_magic || type == zfs_magic;
}

// How an overwrite of some bytes takes its blocks.
enum class overwrite {
  in_place,  // into the blocks that the bytes have
  shared,    // into new blocks where an extent is shared with another file, in place elsewhere
  copies,    // into new blocks, or it cannot be told
};

// How an overwrite of these bytes takes its blocks: new ones on a file system that copies on
// every write, or where some extent is shared with another file (a reflinked copy, a
// snapshot), whose bytes `shared` then counts.
overwrite how_overwritten(int file, std::uint32_t pos, std::uint64_t size, std::uint64_t& shared) {
  shared = 0;
  struct statfs info {};
  if (fstatfs(file, &info) != 0 || copies_every_write(info)) {
    return overwrite::copies;
  }
  const auto type = static_cast<std::uint32_t>(info.f_type);
  // tmpfs tells no extents, and keeps a file's pages where they are.
  if (type == TMPFS_MAGIC) {
    return overwrite::in_place;
  }
  const std::uint64_t end = std::uint64_t{pos} + size;
  const bool told = for_each_extent(file, pos, end, 0, [&](const struct fiemap_extent& extent) {
    if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
      shared += std::min<std::uint64_t>(extent.fe_logical + extent.fe_length, end) -
                std::max<std::uint64_t>(extent.fe_logical, pos);
    }
  });
  return !told ? overwrite::copies : shared > 0 ? overwrite::shared : overwrite::in_place;
}

// Calls `each` with the holes among the bytes from `pos` to `end`, as SEEK_HOLE and SEEK_DATA
// tell them, where the file system tells no extents (tmpfs). What a reservation took and no
// write has filled is a hole to them too, and a hole reads as zeros whatever the outcome of
// the pass, so making it a hole again changes no byte.
template <typename Each>
void for_each_hole(int file, std::uint64_t pos, std::uint64_t end, Each each) {
  while (pos < end) {
    const off_t hole = lseek(file, static_cast<off_t>(pos), SEEK_HOLE);
    if (hole < 0 || static_cast<std::uint64_t>(hole) >= end) {
      return;
    }
    const off_t data = lseek(file, hole, SEEK_DATA);
    if (data < 0 && errno != ENXIO) {
      return;
    }
    // Past the last data, the rest of the file is a hole.
    const std::uint64_t hole_end = data < 0 ? end : std::min(static_cast<std::uint64_t>(data), end);
    each(static_cast<std::uint64_t>(hole), hole_end);
    pos = hole_end;
  }
}

// Gives the shared extents among these bytes blocks of their own where the file system can
// (XFS), so that their overwrite goes in place. An unshare that runs out keeps what it
// unshared, so it is begun only where the room holds every shared byte of the file: each
// range of the pass then meets the same test with the same outcome, and none is unshared
// where a later one would not be. Where it runs out all the same, the look at the room
// refuses the pass, the file as it was. A file system that cannot unshare does nothing.
file_status unshare(int file, std::uint32_t pos, std::size_t size) {
  struct stat info {};
  if (fstat(file, &info) != 0) {
    return file_ok;
  }
  std::uint64_t shared = 0;
  if (how_overwritten(file, 0, static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)),
                      shared) != overwrite::shared) {
    return file_ok;
  }
  file_room room;
  if (!room_for_writes(file, room).ok() || room.left < shared) {
    return file_ok;
  }
  for (;;) {
    if (fallocate(file, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(pos),
                  static_cast<off_t>(size)) == 0 ||
        (errno != EINTR && errno != EIO)) {
      return file_ok;
    }
    if (errno == EIO) {
      return system_error();
    }
  }
}
#endif

file_status map_file_reserve(int file, std::uint32_t pos, std::size_t size, bool& promised) {
  promised = false;
#ifdef MAPTRANSPOSE_HAVE_LINUX_EXTENTS
  // FALLOC_FL_KEEP_SIZE: blocks for the holes among these bytes, and nothing else changes.
  for (;;) {
    if (fallocate(file, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(pos), static_cast<off_t>(size)) ==
        0) {
      std::uint64_t shared = 0;
      overwrite how = how_overwritten(file, pos, size, shared);
      if (how == overwrite::shared) {
        const file_status unshared = unshare(file, pos, size);
        if (!unshared.ok()) {
          return unshared;
        }
        how = how_overwritten(file, pos, size, shared);
      }
      promised = how == overwrite::in_place;
      return file_ok;
    }
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO) {
      return system_error();
    }
    if (errno != EINTR) {
      return file_ok;  // a file system that cannot reserve: FUSE, NFS and the like
    }
  }
#else
  // posix_fallocate would lengthen the file, or write zeros where the system cannot reserve;
  // the free space is looked at instead.
  (void)file;
  (void)pos;
  (void)size;
  return file_ok;
#endif
}

void map_file_unreserve(int file, std::uint32_t pos, std::size_t size) {
#ifdef MAPTRANSPOSE_HAVE_LINUX_EXTENTS
  // What the reservation took reads as zeros and is marked unwritten until a write; the
  // reservation took whole blocks. Data still on its way to the disk may lie in unwritten
  // blocks too, so the file's data goes out first (FIEMAP_FLAG_SYNC), after which an
  // unwritten block holds nothing. Where the file system tells no extents, its holes are
  // made holes again.
  struct stat info {};
  if (fstat(file, &info) != 0 || info.st_blksize <= 0) {
    return;
  }
  const auto block = static_cast<std::uint64_t>(info.st_blksize);
  const std::uint64_t from = pos / block * block;
  const std::uint64_t to = (std::uint64_t{pos} + size + block - 1) / block * block;
  const auto punch = [&](std::uint64_t start, std::uint64_t end) {
    (void)fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start),
                    static_cast<off_t>(end - start));
  };
  const bool told =
      for_each_extent(file, from, to, FIEMAP_FLAG_SYNC, [&](const struct fiemap_extent& extent) {
        const std::uint64_t start = std::max<std::uint64_t>(extent.fe_logical, from);
        const std::uint64_t end = std::min<std::uint64_t>(extent.fe_logical + extent.fe_length, to);
        if ((extent.fe_flags & FIEMAP_EXTENT_UNWRITTEN) != 0 && start < end) {
          punch(start, end);
        }
      });
  if (!told) {
    for_each_hole(file, from, to, punch);
  }
#else
  // Nothing was reserved.
  (void)file;
  (void)pos;
  (void)size;
#endif
}

file_status map_file_free_space(int file, file_room& room) {
  return room_for_writes(file, room);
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
#ifdef MAPTRANSPOSE_HAVE_LINUX_EXTENTS
  struct statfs info {};
  struct stat named {};
  const bool early = status.ok() && fstatfs(file, &info) == 0 && !copies_every_write(info) &&
                     fstat(file, &named) == 0 && named.st_nlink > 0;
#else
  const bool early = status.ok();
#endif
  if (early) {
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
  return limit.rlim_cur;
}

}  // namespace

const map_file_ops platform_map_file{
    .open = map_file_open,
    .shares_standard_streams = map_file_shares_standard_streams,
    .lock = map_file_lock,
    .identify = map_file_identify,
    .still_named = map_file_still_named,
    .size = map_file_size,
    .reserve = map_file_reserve,
    .unreserve = map_file_unreserve,
    .free_space = map_file_free_space,
    .read_at = map_file_read_at,
    .write_at = map_file_write_at,
    .sync = map_file_sync,
    .close = map_file_close,
    .write_limit = map_file_write_limit,
    .stage = stage_map,
    .swap_in = swap_in_stage,
    .drop_stage = drop_stage,
};
