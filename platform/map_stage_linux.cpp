// The staged copy on Linux: a clone of the map in an unnamed file, swapped in by XFS's
// exchange of file ranges, or else cloned back over the map.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#ifdef MAPTRANSPOSE_HAVE_XFS_EXCHANGE_HEADER
#include <xfs/xfs.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/map_file.h"
#include "platform/map_stage.h"

namespace {

#ifndef MAPTRANSPOSE_HAVE_XFS_EXCHANGE_HEADER
// The kernel's interface, as its XFS header has it, for systems whose headers predate it.
struct xfs_exchange_range {
  std::int32_t file1_fd;
  std::uint32_t pad;
  std::uint64_t file1_offset;
  std::uint64_t file2_offset;
  std::uint64_t length;
  std::uint64_t flags;
};

struct xfs_commit_range {
  std::int32_t file1_fd;
  std::uint32_t pad;
  std::uint64_t file1_offset;
  std::uint64_t file2_offset;
  std::uint64_t length;
  std::uint64_t flags;
  std::uint64_t file2_freshness[6];
};

constexpr std::uint64_t XFS_EXCHANGE_RANGE_TO_EOF = 1U << 0U;
constexpr std::uint64_t XFS_EXCHANGE_RANGE_DSYNC = 1U << 1U;
constexpr std::uint64_t XFS_EXCHANGE_RANGE_DRY_RUN = 1U << 2U;
constexpr unsigned long XFS_IOC_EXCHANGE_RANGE = _IOW('X', 129, struct xfs_exchange_range);
constexpr unsigned long XFS_IOC_START_COMMIT = _IOR('X', 130, struct xfs_commit_range);
constexpr unsigned long XFS_IOC_COMMIT_RANGE = _IOW('X', 131, struct xfs_commit_range);
#endif

// The request numbers carry the structures' sizes, so a layout that differs from the
// kernel's would make every request unknown to it, and the map never staged.
static_assert(sizeof(xfs_exchange_range) == 40 && sizeof(xfs_commit_range) == 88);
static_assert(sizeof(xfs_commit_range::file2_freshness) == sizeof(map_stage::freshness));

file_status refused() {
  return {file_fault::cannot_stage, errno};
}

int ioctl_again(int file, unsigned long request, void* argument) {
  for (;;) {
    const int result = ioctl(file, request, argument);
    if (result == 0 || errno != EINTR) {
      return result;
    }
  }
}

// Exchanges the whole of the copy with the whole of `file`, or with `flags` holding
// XFS_EXCHANGE_RANGE_DRY_RUN, only says whether it would.
int exchange(int file, const map_stage& stage, std::uint64_t flags) {
  if (stage.checks_writers) {
    xfs_commit_range range{};
    range.file1_fd = stage.file;
    range.flags = XFS_EXCHANGE_RANGE_TO_EOF | flags;
    std::memcpy(range.file2_freshness, stage.freshness.data(), sizeof range.file2_freshness);
    return ioctl_again(file, XFS_IOC_COMMIT_RANGE, &range);
  }
  xfs_exchange_range range{};
  range.file1_fd = stage.file;
  range.flags = XFS_EXCHANGE_RANGE_TO_EOF | flags;
  return ioctl_again(file, XFS_IOC_EXCHANGE_RANGE, &range);
}

// An unnamed file in the folder of `name`, readable and writable, or -1; one that no other
// program can give a name either. The folder's name is cut from `name` into a buffer of the map
// name's size, since nothing is allocated once the map is open.
int unnamed_file_beside(const char* name) {
  const char* const slash = std::strrchr(name, '/');
  std::array<char, map_name_size> folder{'.'};
  if (slash != nullptr) {
    const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (length >= folder.size()) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::copy_n(name, length, folder.begin());
  }
  return open(folder.data(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
}

// A copy of `file` in `copy`, sharing its blocks; false where the file system cannot clone.
bool clone_into(int copy, int file) {
  return copy >= 0 && ioctl(copy, FICLONE, file) == 0;
}

// Whether the two files hold the same bytes, read a block at a time from each.
bool same_bytes(int a, int b) {
  std::array<unsigned char, 65536> from_a{};
  std::array<unsigned char, 65536> from_b{};
  for (off_t pos = 0;;) {
    const ssize_t n = pread(a, from_a.data(), from_a.size(), pos);
    if (n < 0 || pread(b, from_b.data(), from_b.size(), pos) != n) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    if (!std::equal(from_a.begin(), from_a.begin() + n, from_b.begin())) {
      return false;
    }
    pos += n;
  }
}

// The map's number, size and times of change, where the file system keeps no token of its own:
// a write by another program changes its times. Taken before the copy, so that a write between
// the two changes them. Since Linux 6.13 a look at the times has the next change stamp a time
// of its own, finer than the clock's tick.
bool take_times(int file, std::array<std::uint64_t, 6>& times) {
  struct stat info {};
  if (fstat(file, &info) != 0) {
    return false;
  }
  times = {static_cast<std::uint64_t>(info.st_ino),
           static_cast<std::uint64_t>(info.st_size),
           static_cast<std::uint64_t>(info.st_mtim.tv_sec),
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec),
           static_cast<std::uint64_t>(info.st_ctim.tv_sec),
           static_cast<std::uint64_t>(info.st_ctim.tv_nsec)};
  return true;
}

// `changed` where the map's times say that another program wrote it since the copy was taken.
file_status unwritten_since(int file, const map_stage& stage) {
  std::array<std::uint64_t, 6> now{};
  if (!take_times(file, now)) {
    return {file_fault::system, errno};
  }
  return now == stage.freshness ? file_ok : file_status{file_fault::changed, 0};
}

// Clones all of `from` over `file`, from its start, and flushes it.
int clone_over(int file, int from) {
  file_clone_range range{};
  range.src_fd = from;
  return ioctl_again(file, FICLONERANGE, &range) == 0 && fsync(file) == 0 ? 0 : -1;
}

// The exchange, where the file is on XFS and it can exchange ranges; false otherwise, with
// the system's reason in errno.
bool stage_for_exchange(int file, const char* name, map_stage& stage) {
  // The exchange is XFS's own, and its request numbers may mean something else elsewhere.
  struct statfs info {};
  if (fstatfs(file, &info) != 0 || static_cast<std::uint32_t>(info.f_type) != XFS_SUPER_MAGIC) {
    return false;
  }
  // The token is taken before the copy, so that a write between the two fails the swap.
  xfs_commit_range start{};
  if (ioctl_again(file, XFS_IOC_START_COMMIT, &start) == 0) {
    std::memcpy(stage.freshness.data(), start.file2_freshness, sizeof start.file2_freshness);
    stage.checks_writers = true;
  } else if ((errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL) ||
             !take_times(file, stage.freshness)) {
    return false;
  }
  stage.file = unnamed_file_beside(name);
  if (clone_into(stage.file, file) && exchange(file, stage, XFS_EXCHANGE_RANGE_DRY_RUN) == 0) {
    return true;
  }
  const int error = errno;
  drop_stage(stage);
  errno = error;
  return false;
}

}  // namespace

file_status stage_map(int file, const char* name, map_stage& stage) {
  stage = {};
  if (stage_for_exchange(file, name, stage)) {
    return file_ok;
  }
  stage = {};
  if (!take_times(file, stage.freshness)) {
    return refused();
  }
  stage.file = unnamed_file_beside(name);
  if (clone_into(stage.file, file)) {
    stage.backup = unnamed_file_beside(name);
    if (clone_into(stage.backup, file)) {
      return file_ok;
    }
  }
  const file_status status = refused();
  drop_stage(stage);
  return status;
}

file_status swap_in_stage(int file, map_stage& stage) {
  // Without the exchange's own check, the times are looked at just before the swap; a write
  // in the moment between the two is still lost.
  if (!stage.checks_writers) {
    if (const file_status unwritten = unwritten_since(file, stage); !unwritten.ok()) {
      return unwritten;
    }
  }
  if (stage.backup < 0) {
    if (exchange(file, stage, XFS_EXCHANGE_RANGE_DSYNC) == 0) {
      return file_ok;
    }
    return errno == EBUSY && stage.checks_writers ? file_status{file_fault::changed, 0}
                                                  : file_status{file_fault::system, errno};
  }
  if (clone_over(file, stage.file) == 0) {
    return file_ok;
  }
  const file_status failed{file_fault::system, errno};
  if (clone_over(file, stage.backup) != 0) {
    stage.put_back = {file_fault::system, errno};
    stage.left_changed = !same_bytes(file, stage.backup);
    stage.left_shifted = stage.left_changed && same_bytes(file, stage.file);
  }
  return failed;
}

void drop_stage(map_stage& stage) {
  for (int* fd : {&stage.file, &stage.backup}) {
    if (*fd >= 0) {
      // Emptied first: an unnamed file's blocks are otherwise let go of some time after its
      // close (XFS frees them in the background), and until then the map's blocks still show
      // as shared with it, which the pass in place that may follow takes as copied on write.
      (void)ftruncate(*fd, 0);
      (void)close(*fd);
      *fd = -1;
    }
  }
}
