// The staged copy on Linux: a clone of the map in an unnamed file, swapped in by XFS's
// exchange of file ranges.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>
#ifdef MAPTRANSPOSE_HAVE_XFS_EXCHANGE_HEADER
#include <xfs/xfs.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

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

static_assert(sizeof(xfs_commit_range::file2_freshness) == sizeof(map_stage::freshness));

file_status refused() {
  return {file_fault::cannot_stage, errno};
}

// The folder that holds the file `name` names, as a name the open takes.
std::string folder_of(const char* name) {
  const std::string path(name);
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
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

}  // namespace

file_status stage_map(int file, const char* name, map_stage& stage) {
  stage = {};
  // The exchange is XFS's own, and its request numbers may mean something else elsewhere.
  struct statfs info {};
  if (fstatfs(file, &info) != 0) {
    return refused();
  }
  if (static_cast<std::uint32_t>(info.f_type) != XFS_SUPER_MAGIC) {
    return {file_fault::cannot_stage, EOPNOTSUPP};
  }
  // The token is taken before the copy, so that a write between the two fails the swap.
  xfs_commit_range start{};
  if (ioctl_again(file, XFS_IOC_START_COMMIT, &start) == 0) {
    std::memcpy(stage.freshness.data(), start.file2_freshness, sizeof start.file2_freshness);
    stage.checks_writers = true;
  } else if (errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL) {
    return refused();
  }
  stage.file = open(folder_of(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (stage.file < 0) {
    return refused();
  }
  if (ioctl(stage.file, FICLONE, file) != 0 ||
      exchange(file, stage, XFS_EXCHANGE_RANGE_DRY_RUN) != 0) {
    const file_status status = refused();
    drop_stage(stage);
    return status;
  }
  return file_ok;
}

file_status swap_in_stage(int file, map_stage& stage) {
  if (exchange(file, stage, XFS_EXCHANGE_RANGE_DSYNC) == 0) {
    return file_ok;
  }
  return errno == EBUSY && stage.checks_writers ? file_status{file_fault::changed, 0}
                                                : file_status{file_fault::system, errno};
}

void drop_stage(map_stage& stage) {
  if (stage.file >= 0) {
    (void)close(stage.file);
    stage.file = -1;
  }
}
