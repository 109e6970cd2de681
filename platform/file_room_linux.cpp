// Disk space for a file's writes on Linux: the room look, the reservation and its give-back.
// The room is the least of the free space, the btrfs quota groups of the file's subvolume and
// of every group above it, and its owner's, group's and project's quotas; the extents tell
// whether an overwrite takes new blocks, and what a reservation took.
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/quota.h>
#include <sys/ioctl.h>
#ifdef MAPTRANSPOSE_HAVE_QUOTACTL_FD
#include <sys/quota.h>
#endif
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>

#include "platform/file_room.h"
#include "platform/map_file.h"

namespace {

// Takes `left` as the room where it is less than the least found so far.
void narrow(file_room& room, std::uint64_t left, room_limit limit) {
  if (left < room.left) {
    room.left = left;
    room.limit = limit;
  }
}

std::uint64_t room_under(std::uint64_t limit, std::uint64_t used) {
  return limit > used ? limit - used : 0;
}

// A descriptor of the look's own, closed when it goes.
struct owned_fd {
  int fd;
  explicit owned_fd(int opened) : fd(opened) {}
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  ~owned_fd() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

// The number that the file `name` in `folder` holds, as sysfs writes one.
bool read_number(int folder, const char* name, std::uint64_t& value) {
  errno = 0;
  const owned_fd file{openat(folder, name, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    return false;
  }
  std::array<char, 32> text{};
  const ssize_t length = read(file.fd, text.data(), text.size() - 1);
  if (length <= 0) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text.data(), &end, 10);
  return errno == 0 && end != text.data();
}

constexpr unsigned qgroup_level_shift = 48;

unsigned qgroup_level(std::uint64_t group) {
  return static_cast<unsigned>(group >> qgroup_level_shift);
}

// A look at the quotas that failed: `code` says why.
file_status unseen(int code) {
  return {file_fault::quota_unseen, code};
}

// The room that the quota group `group` leaves under its limits, from its folder among
// sysfs's `qgroups`: its usage, what pending writes have reserved in it, and each limit, as
// the `limit` on the file's room. A group that sysfs does not list does not exist, and limits
// nothing.
file_status narrow_by_qgroup(int qgroups, std::uint64_t group, room_limit limit, file_room& room) {
  std::array<char, 48> name{};
  (void)std::snprintf(
      name.data(), name.size(), "%u_%llu", qgroup_level(group),
      static_cast<unsigned long long>(group & ((std::uint64_t{1} << qgroup_level_shift) - 1)));
  const owned_fd folder{openat(qgroups, name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) {
    return errno == ENOENT ? file_ok : unseen(errno);
  }
  std::uint64_t flags = 0;
  if (!read_number(folder.fd, "limit_flags", flags)) {
    return unseen(errno != 0 ? errno : EIO);
  }
  std::uint64_t reserved = 0;
  // A reservation that sysfs does not show is left out; one that it shows must be read.
  for (const char* part : {"rsv_data", "rsv_meta_pertrans", "rsv_meta_prealloc"}) {
    std::uint64_t value = 0;
    if (read_number(folder.fd, part, value)) {
      reserved += value;
    } else if (errno != ENOENT) {
      return unseen(errno != 0 ? errno : EIO);
    }
  }
  // A limit whose numbers cannot be read bounds the room by an amount that cannot be told.
  file_status looked = file_ok;
  const auto narrow_by = [&](std::uint64_t flag, const char* used_name, const char* max_name) {
    std::uint64_t used = 0;
    std::uint64_t most = 0;
    if (!looked.ok() || (flags & flag) == 0) {
      return;
    }
    if (!read_number(folder.fd, used_name, used) || !read_number(folder.fd, max_name, most)) {
      looked = unseen(errno != 0 ? errno : EIO);
      return;
    }
    narrow(room, room_under(most, used + reserved), limit);
  };
  narrow_by(BTRFS_QGROUP_LIMIT_MAX_RFER, "referenced", "max_referenced");
  narrow_by(BTRFS_QGROUP_LIMIT_MAX_EXCL, "exclusive", "max_exclusive");
  return looked;
}

// Searches the quota tree for the items of `type` whose key's object is `object`, from the
// offset `from` on, calling `each` with each one's header; 0, or the search's errno. Only root
// may search it, and there is no tree while quotas are off.
template <typename Each>
int search_quota_tree(int file, std::uint64_t object, std::uint8_t type, Each each) {
  btrfs_ioctl_search_args args{};
  btrfs_ioctl_search_key& key = args.key;
  key.tree_id = BTRFS_QUOTA_TREE_OBJECTID;
  key.min_objectid = object;
  key.max_objectid = object;
  key.min_type = type;
  key.max_type = type;
  key.min_offset = 0;
  key.max_offset = std::numeric_limits<std::uint64_t>::max();
  key.max_transid = std::numeric_limits<std::uint64_t>::max();
  for (;;) {
    key.nr_items = 4096;
    if (ioctl(file, BTRFS_IOC_TREE_SEARCH, &args) != 0) {
      return errno;
    }
    if (key.nr_items == 0) {
      return 0;
    }
    std::size_t at = 0;
    std::uint64_t last = 0;
    for (std::uint32_t i = 0;
         i < key.nr_items && at + sizeof(btrfs_ioctl_search_header) <= sizeof(args.buf); ++i) {
      btrfs_ioctl_search_header header{};
      std::memcpy(&header, args.buf + at, sizeof header);
      at += sizeof header + header.len;
      last = header.offset;
      if (header.type == type && header.objectid == object) {
        each(header);
      }
    }
    if (last == std::numeric_limits<std::uint64_t>::max()) {
      return 0;
    }
    key.min_offset = last + 1;
  }
}

// The quota groups that hold `group` directly, from the quota tree; 0, or the search's errno.
template <typename Each>
int for_each_parent(int file, std::uint64_t group, Each each) {
  return search_quota_tree(file, group, BTRFS_QGROUP_RELATION_KEY,
                           [&](const btrfs_ioctl_search_header& header) {
                             // Each relation is kept both ways: from the member up, and from
                             // the group down.
                             if (qgroup_level(header.offset) > qgroup_level(group)) {
                               each(header.offset);
                             }
                           });
}

// Every quota group of a level above 0 that sysfs lists, for a user who may not search the
// quota tree for the ones that hold the subvolume: each might.
template <typename Each>
file_status for_each_higher_group(int qgroups, Each each) {
  const owned_fd folder{openat(qgroups, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) {
    return unseen(errno);
  }
  alignas(dirent64) std::array<char, 4096> entries{};
  for (;;) {
    const ssize_t length = getdents64(folder.fd, entries.data(), entries.size());
    if (length < 0) {
      return unseen(errno);
    }
    if (length == 0) {
      return file_ok;
    }
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
      at += entry->d_reclen;
      // sysfs names a group LEVEL_ID, both in decimal.
      char* end = nullptr;
      const unsigned long long level = std::strtoull(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '_' || level == 0 || level >= (1U << 16U)) {
        continue;
      }
      const char* id_text = end + 1;
      const unsigned long long id = std::strtoull(id_text, &end, 10);
      if (end != id_text && *end == '\0') {
        const file_status narrowed = each(std::uint64_t{level} << qgroup_level_shift | id);
        if (!narrowed.ok()) {
          return narrowed;
        }
      }
    }
  }
}

// Opens the folder of the file system's quota groups in sysfs, `qgroups` under its own, into
// `qgroups`; left at -1 where quotas are off, as sysfs says by leaving it out, or the quota
// tree by being missing where sysfs cannot be read. Fails where neither can tell.
file_status open_qgroups(int file, const btrfs_ioctl_fs_info_args& info, owned_fd& qgroups) {
  std::array<char, 64> path{};
  const unsigned char* id = info.fsid;
  (void)std::snprintf(path.data(), path.size(),
                      "/sys/fs/btrfs/%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-"
                      "%02x%02x%02x%02x%02x%02x",
                      id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10],
                      id[11], id[12], id[13], id[14], id[15]);
  const owned_fd folder{open(path.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd >= 0) {
    qgroups.fd = openat(folder.fd, "qgroups", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return qgroups.fd >= 0 || errno == ENOENT ? file_ok : unseen(errno);
  }
  // No sysfs here, as in a container: the tree alone can say that quotas are off.
  const int sysfs_error = errno;
  const int searched = search_quota_tree(file, 0, BTRFS_QGROUP_STATUS_KEY,
                                         [](const btrfs_ioctl_search_header& /*header*/) {});
  return searched == ENOENT ? file_ok : unseen(sysfs_error);
}

// On a btrfs of mixed block groups, where the file system's own records take their blocks
// from the same groups as the data: marks `room` as such, and takes from it the global
// reserve, which the free space that it tells still holds and no write to a file may take.
file_status narrow_by_btrfs_records(int file, file_room& room) {
  constexpr std::size_t most_kinds = 16;
  alignas(btrfs_ioctl_space_args)
      std::array<unsigned char,
                 sizeof(btrfs_ioctl_space_args) + most_kinds * sizeof(btrfs_ioctl_space_info)>
          request{};
  auto* const space = reinterpret_cast<btrfs_ioctl_space_args*>(request.data());
  space->space_slots = most_kinds;
  if (ioctl(file, BTRFS_IOC_SPACE_INFO, space) != 0) {
    return {file_fault::system, errno};
  }
  constexpr std::uint64_t data_and_records = BTRFS_BLOCK_GROUP_DATA | BTRFS_BLOCK_GROUP_METADATA;
  std::uint64_t reserve = 0;
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(space->total_spaces, most_kinds); ++i) {
    const btrfs_ioctl_space_info& kind = space->spaces[i];
    if ((kind.flags & data_and_records) == data_and_records) {
      room.records_share_room = true;
    }
    if ((kind.flags & BTRFS_SPACE_INFO_GLOBAL_RSV) != 0) {
      reserve = kind.total_bytes;
    }
  }
  if (room.records_share_room) {
    room.left -= std::min(room.left, reserve);
  }
  return file_ok;
}

// Narrows `room` by every btrfs quota group that limits the file's subvolume: its own, and
// each that holds it, at every level. Fails where quotas may be on and a look at them fails.
file_status narrow_by_btrfs_quotas(int file, file_room& room) {
  btrfs_ioctl_fs_info_args info{};
  if (ioctl(file, BTRFS_IOC_FS_INFO, &info) != 0) {
    return unseen(errno);
  }
  owned_fd qgroups{-1};
  if (const file_status opened = open_qgroups(file, info, qgroups); !opened.ok()) {
    return opened;
  }
  if (qgroups.fd < 0) {
    return file_ok;  // quotas are off
  }
  btrfs_ioctl_ino_lookup_args lookup{};
  lookup.objectid = BTRFS_FIRST_FREE_OBJECTID;  // the subvolume's own, which anyone may ask
  if (ioctl(file, BTRFS_IOC_INO_LOOKUP, &lookup) != 0) {
    return unseen(errno);
  }
  // The subvolume's own group, then every group found above one already found.
  std::array<std::uint64_t, 64> groups{lookup.treeid};
  std::size_t found = 1;
  int searched = 0;
  for (std::size_t i = 0; i < found && searched == 0; ++i) {
    searched = for_each_parent(file, groups[i], [&](std::uint64_t parent) {
      if (found < groups.size() &&
          std::find(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(found), parent) ==
              groups.begin() + static_cast<std::ptrdiff_t>(found)) {
        groups[found++] = parent;
      }
    });
  }
  // Only root may search the tree: for anyone else, every group above might hold the
  // subvolume's. Any other failure leaves the groups that hold it untold.
  if (searched != 0 && searched != EPERM) {
    return unseen(searched);
  }
  for (std::size_t i = 0; i < found; ++i) {
    const room_limit limit = i == 0 ? room_limit::subvolume_quota : room_limit::subvolume_set_quota;
    if (const file_status narrowed = narrow_by_qgroup(qgroups.fd, groups[i], limit, room);
        !narrowed.ok()) {
      return narrowed;
    }
  }
  if (searched == 0) {
    return file_ok;
  }
  return for_each_higher_group(qgroups.fd, [&](std::uint64_t group) {
    return narrow_by_qgroup(qgroups.fd, group, room_limit::possible_subvolume_set_quota, room);
  });
}

#ifdef MAPTRANSPOSE_HAVE_QUOTACTL_FD
// Narrows `room` by the quota of `type` for `id`, where the file system keeps one and this
// process may look at it (root, or the user or group itself).
void narrow_by_disk_quota(int file, int type, unsigned id, room_limit limit, file_room& room) {
  struct dqblk quota {};
  if (syscall(SYS_quotactl_fd, file, QCMD(Q_GETQUOTA, type), id, &quota) != 0 ||
      (quota.dqb_valid & QIF_BLIMITS) == 0 || (quota.dqb_valid & QIF_SPACE) == 0) {
    return;
  }
  if (quota.dqb_bhardlimit > 0) {
    narrow(room, room_under(quota.dqb_bhardlimit * QIF_DQBLKSIZE, quota.dqb_curspace), limit);
  }
  // Past the soft limit once its grace has run out, no block more is given.
  const auto now = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
  if (quota.dqb_bsoftlimit > 0 && quota.dqb_curspace > quota.dqb_bsoftlimit * QIF_DQBLKSIZE &&
      quota.dqb_btime != 0 && quota.dqb_btime <= now) {
    narrow(room, 0, limit);
  }
}

// Narrows `room` by its owner's, group's and project's quotas.
void narrow_by_disk_quotas(int file, const struct stat& owner, file_room& room) {
  narrow_by_disk_quota(file, USRQUOTA, owner.st_uid, room_limit::owner_quota, room);
  narrow_by_disk_quota(file, GRPQUOTA, owner.st_gid, room_limit::group_quota, room);
  struct fsxattr attributes {};
  if (ioctl(file, FS_IOC_FSGETXATTR, &attributes) == 0) {
    narrow_by_disk_quota(file, PRJQUOTA, attributes.fsx_projid, room_limit::project_quota, room);
  }
}
#else
// Without quotactl_fd, these quotas are met by the writes themselves.
void narrow_by_disk_quotas(int /*file*/, const struct stat& /*owner*/, file_room& /*room*/) {}
#endif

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
bool copies_every_write_on(const struct statfs& info) {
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

// Whether overwrites on the file system of `info` go into the blocks that the bytes have,
// wherever no extent is shared: only on those known to. Any other may copy on write, overlayfs
// among them, whose own type hides the layer below and whose extents are that layer's.
bool overwrites_in_place_on(const struct statfs& info) {
  const auto type = static_cast<std::uint32_t>(info.f_type);
  return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == TMPFS_MAGIC;
}

// How an overwrite of these bytes takes its blocks: new ones on a file system that may copy on
// write, or where some extent is shared with another file (a reflinked copy, a snapshot),
// whose bytes `shared` then counts.
overwrite how_overwritten(int file, std::uint32_t pos, std::uint64_t size, std::uint64_t& shared) {
  shared = 0;
  struct statfs info {};
  if (fstatfs(file, &info) != 0 || !overwrites_in_place_on(info)) {
    return overwrite::copies;
  }
  // tmpfs tells no extents, and keeps a file's pages where they are.
  if (static_cast<std::uint32_t>(info.f_type) == TMPFS_MAGIC) {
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

// Where the hole at `hole` ends before `end`, as SEEK_HOLE tells it block by block of `block`
// bytes: each block that it finds in a hole, from its first byte on.
std::uint64_t confirmed_hole_end(int file, std::uint64_t hole, std::uint64_t end,
                                 std::uint64_t block) {
  std::uint64_t at = hole;
  while (at < end && lseek(file, static_cast<off_t>(at), SEEK_HOLE) == static_cast<off_t>(at)) {
    at = std::min((at / block + 1) * block, end);
  }
  return at;
}

// Calls `each` with the holes among the bytes from `pos` to `end`, as SEEK_HOLE and SEEK_DATA
// tell them; false where they cannot be told. What a reservation took and no write has filled
// is a hole to them too, and a hole reads as zeros whatever the outcome of the pass, so making
// it a hole again changes no byte. SEEK_DATA's ENXIO says that no data follows up to the end
// of the file; short of the size, a hole is taken from it only as far as SEEK_HOLE confirms.
template <typename Each>
bool for_each_hole(int file, std::uint64_t pos, std::uint64_t end, Each each) {
  struct stat info {};
  if (fstat(file, &info) != 0) {
    return false;
  }
  end = std::min(end, static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)));
  const auto block = static_cast<std::uint64_t>(std::max<blksize_t>(info.st_blksize, 512));
  while (pos < end) {
    const off_t hole = lseek(file, static_cast<off_t>(pos), SEEK_HOLE);
    if (hole < 0) {
      return false;
    }
    const auto hole_start = static_cast<std::uint64_t>(hole);
    if (hole_start >= end) {
      return true;
    }
    const off_t data = lseek(file, hole, SEEK_DATA);
    if (data < 0 && errno != ENXIO) {
      return false;
    }
    const std::uint64_t hole_end = data < 0 ? confirmed_hole_end(file, hole_start, end, block)
                                            : std::min(static_cast<std::uint64_t>(data), end);
    if (hole_end <= hole_start) {
      return false;
    }
    each(hole_start, hole_end);
    pos = hole_end;
  }
  return true;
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
      return {file_fault::system, errno};
    }
  }
}

}  // namespace

file_status room_for_writes(int file, file_room& room) {
  struct statvfs info {};
  struct stat owner {};
  struct statfs type {};
  if (fstatvfs(file, &info) != 0 || fstat(file, &owner) != 0 || fstatfs(file, &type) != 0) {
    return {file_fault::system, errno};
  }
  room.left = std::uint64_t{info.f_bavail} * info.f_frsize;
  room.block_size = info.f_frsize;
  room.limit = room_limit::free_space;
  room.records_share_room = false;
  if (static_cast<std::uint32_t>(type.f_type) == BTRFS_SUPER_MAGIC) {
    file_status looked = narrow_by_btrfs_records(file, room);
    if (looked.ok()) {
      looked = narrow_by_btrfs_quotas(file, room);
    }
    if (!looked.ok()) {
      return looked;
    }
  }
  narrow_by_disk_quotas(file, owner, room);
  return file_ok;
}

file_status reserve_room(int file, std::uint32_t pos, std::size_t size, bool& promised) {
  promised = false;
  // FALLOC_FL_KEEP_SIZE: blocks for the holes among these bytes, and nothing else changes.
  // Only the holes are asked for: over bytes that have their blocks the reservation takes
  // none, yet XFS wants room for its records of the whole range all the same.
  file_status failed = file_ok;
  bool reserves = true;
  const auto reserve = [&](std::uint64_t start, std::uint64_t end) {
    while (failed.ok() && reserves &&
           fallocate(file, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start),
                     static_cast<off_t>(end - start)) != 0) {
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO) {
        failed = {file_fault::system, errno};
      } else if (errno != EINTR) {
        reserves = false;  // a file system that cannot reserve: FUSE, NFS and the like
      }
    }
  };
  const std::uint64_t end = std::uint64_t{pos} + size;
  if (!for_each_hole(file, pos, end, reserve)) {
    reserve(pos, end);
  }
  if (!failed.ok() || !reserves) {
    return failed;
  }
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

void give_back_room(int file, std::uint32_t pos, std::size_t size) {
  // What the reservation took reads as zeros and is marked unwritten until a write; the
  // reservation took whole blocks. Data still on its way to the disk may lie in unwritten
  // blocks too, so the file's data goes out first (FIEMAP_FLAG_SYNC), after which an
  // unwritten block holds nothing. A block is punched only where SEEK_HOLE and SEEK_DATA
  // find a hole too, and where the file system tells no extents, where they alone do.
  struct stat info {};
  if (fstat(file, &info) != 0 || info.st_blksize <= 0) {
    return;
  }
  const auto block = static_cast<std::uint64_t>(info.st_blksize);
  const std::uint64_t from = pos / block * block;
  const std::uint64_t to = (std::uint64_t{pos} + size + block - 1) / block * block;
  const auto punch_holes = [&](std::uint64_t start, std::uint64_t end) {
    (void)for_each_hole(file, start, end, [&](std::uint64_t hole, std::uint64_t hole_end) {
      (void)fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(hole),
                      static_cast<off_t>(hole_end - hole));
    });
  };
  const bool told =
      for_each_extent(file, from, to, FIEMAP_FLAG_SYNC, [&](const struct fiemap_extent& extent) {
        const std::uint64_t start = std::max<std::uint64_t>(extent.fe_logical, from);
        const std::uint64_t end = std::min<std::uint64_t>(extent.fe_logical + extent.fe_length, to);
        if ((extent.fe_flags & FIEMAP_EXTENT_UNWRITTEN) != 0 && start < end) {
          punch_holes(start, end);
        }
      });
  if (!told) {
    punch_holes(from, to);
  }
}

bool copies_every_write(int file) {
  struct statfs info {};
  return fstatfs(file, &info) == 0 && copies_every_write_on(info);
}
