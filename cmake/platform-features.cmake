# The calls of platform/*_posix.cpp that only some systems have, each found by trying it and
# each with a fallback in the code that is right where it is missing. MAPTRANSPOSE_PORTABLE_POSIX
# leaves out every one that is not on all of Linux, macOS and FreeBSD, so that a Linux build
# runs the fallbacks as those systems do. Sets `platform_features`, the definitions to pass.
include(CheckCXXSourceCompiles)
option(MAPTRANSPOSE_PORTABLE_POSIX
       "Use none of the calls that only some POSIX systems have, as on macOS and FreeBSD" OFF)
set(platform_features)

# Each check is tried only where the switch allows it, so that a result kept in the cache
# from another configuration cannot bring one back.
function(platform_feature name source)
  if(NOT MAPTRANSPOSE_PORTABLE_POSIX)
    check_cxx_source_compiles("${source}" ${name})
    if(${name})
      set(platform_features ${platform_features} ${name} PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Linux's reservation of disk space, the unshare of a reflinked copy's extents, and the looks
# at the file system, at shared extents and at holes that tell whether a reservation promises
# room and what it took. Without it the pass looks at the free space.
platform_feature(MAPTRANSPOSE_HAVE_LINUX_EXTENTS [[
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>
int main() {
  struct statfs info {};
  struct fiemap map {};
  map.fm_flags = FIEMAP_FLAG_SYNC;
  return fallocate(0, FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE, 0, 1) +
         fallocate(0, FALLOC_FL_UNSHARE_RANGE, 0, 1) + static_cast<int>(lseek(0, 0, SEEK_HOLE)) +
         fstatfs(0, &info) +
         ioctl(0, FS_IOC_FIEMAP, &map) + (info.f_type == BTRFS_SUPER_MAGIC) +
         (FIEMAP_EXTENT_SHARED | FIEMAP_EXTENT_UNWRITTEN);
}
]])
# The quotas that bound the room for writes: btrfs's quota groups, through its ioctls and
# sysfs. Without them the room is the free space alone, and a quota is met by the writes
# themselves.
platform_feature(MAPTRANSPOSE_HAVE_LINUX_QUOTAS [[
#include <dirent.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
int main() {
  btrfs_ioctl_search_args search {};
  btrfs_ioctl_fs_info_args info {};
  btrfs_ioctl_ino_lookup_args lookup {};
  char entries[256];
  search.key.tree_id = BTRFS_QUOTA_TREE_OBJECTID;
  search.key.min_type = BTRFS_QGROUP_RELATION_KEY;
  return ioctl(0, BTRFS_IOC_TREE_SEARCH, &search) + ioctl(0, BTRFS_IOC_FS_INFO, &info) +
         ioctl(0, BTRFS_IOC_INO_LOOKUP, &lookup) +
         static_cast<int>(getdents64(0, entries, sizeof entries)) +
         static_cast<int>(BTRFS_QGROUP_LIMIT_MAX_RFER);
}
]])
# The owner's, group's and project's quotas among the quotas above, through quotactl_fd,
# which the system's headers name only since Linux 5.14: without it, btrfs's quota groups
# are looked at all the same, and those quotas are met by the writes themselves.
platform_feature(MAPTRANSPOSE_HAVE_QUOTACTL_FD [[
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/syscall.h>
#include <unistd.h>
int main() {
  fsxattr attributes {};
  struct dqblk quota {};
  return ioctl(0, FS_IOC_FSGETXATTR, &attributes) +
         static_cast<int>(syscall(SYS_quotactl_fd, 0, QCMD(Q_GETQUOTA, PRJQUOTA), 0, &quota)) +
         static_cast<int>(QIF_BLIMITS | QIF_SPACE);
}
]])
# A descriptor that holds a file without opening it, which keeps the file's number from a new
# file once the map is closed; without it, a duplicate of the map's own holds it.
platform_feature(MAPTRANSPOSE_HAVE_O_PATH [[
#include <fcntl.h>
int main() { return open("/proc/self/fd/0", O_PATH | O_CLOEXEC); }
]])
# A shifted copy staged beside the map, sharing its blocks, and swapped in whole: an unnamed
# file, a clone, and XFS's exchange of ranges. Without it the map is shifted in place.
platform_feature(MAPTRANSPOSE_HAVE_LINUX_STAGE [[
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
int main() {
  struct statfs info {};
  file_clone_range range {};
  return open(".", O_TMPFILE | O_RDWR, 0600) + ioctl(0, FICLONE, 1) +
         ioctl(0, FICLONERANGE, &range) + fstatfs(0, &info) + (info.f_type == XFS_SUPER_MAGIC);
}
]])
# The exchange's requests and their structures from the system's XFS header, where it has
# them and it compiles beside the headers that the staged copy's file includes first;
# elsewhere they are defined as the kernel has them.
platform_feature(MAPTRANSPOSE_HAVE_XFS_EXCHANGE_HEADER [[
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <xfs/xfs.h>
int main() {
  xfs_commit_range range {};
  range.flags = XFS_EXCHANGE_RANGE_TO_EOF | XFS_EXCHANGE_RANGE_DSYNC | XFS_EXCHANGE_RANGE_DRY_RUN;
  return static_cast<int>(XFS_IOC_COMMIT_RANGE + XFS_IOC_START_COMMIT + XFS_IOC_EXCHANGE_RANGE) +
         static_cast<int>(range.flags);
}
]])
# Starts a range's disk write early; without it the flush at the end does all of it.
platform_feature(MAPTRANSPOSE_HAVE_SYNC_FILE_RANGE [[
#include <fcntl.h>
int main() { return sync_file_range(0, 0, 1, SYNC_FILE_RANGE_WRITE); }
]])
# The flush that reaches the disk itself where fsync stops at the drive's cache (macOS).
platform_feature(MAPTRANSPOSE_HAVE_FULLFSYNC [[
#include <fcntl.h>
int main() { return fcntl(0, F_FULLFSYNC); }
]])
# The flush of the data alone, which POSIX leaves optional; without it, fsync.
platform_feature(MAPTRANSPOSE_HAVE_FDATASYNC [[
#include <unistd.h>
int main() { return fdatasync(0); }
]])
# The wait that lets signals through only while it waits. Without it, pselect, which does
# the same and, unlike poll on macOS, works on terminals.
platform_feature(MAPTRANSPOSE_HAVE_PPOLL [[
#include <poll.h>
#include <signal.h>
int main() {
  sigset_t mask;
  sigemptyset(&mask);
  pollfd fd{0, POLLIN, 0};
  return ppoll(&fd, 1, nullptr, &mask);
}
]])
# Where the C library keeps signals of its own (glibc: 32 and 33), the terminal's guard
# blocks and watches them with the system's own calls, and the pass's hold blocks them.
platform_feature(MAPTRANSPOSE_RESERVED_SIGNALS [[
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#if !defined(__GLIBC__) || !defined(SYS_rt_sigprocmask) || !defined(SYS_signalfd4)
#error no reserved signals to watch
#endif
int main() { return SFD_CLOEXEC + SFD_NONBLOCK; }
]])
# An open file with no name, for the fuzz targets; without it, a temporary file unlinked.
platform_feature(MAPTRANSPOSE_HAVE_MEMFD [[
#include <sys/mman.h>
int main() { return memfd_create("m", MFD_CLOEXEC); }
]])
# Linux's tcdrain stops a run in the background with SIGTTOU, which makes it the wait until
# the run is in the foreground; elsewhere it may return at once, and the run stops itself as
# shells do. No compile can show this, so the system's name decides.
if(NOT MAPTRANSPOSE_PORTABLE_POSIX AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND platform_features MAPTRANSPOSE_TCDRAIN_STOPS_BACKGROUND)
endif()
