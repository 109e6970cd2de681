// Runs on nearly full file systems where a reservation promises no room: a copy-on-write one,
// a file whose extents are shared with a copy, and one behind FUSE that cannot reserve. Each
// must refuse the map before its first write and leave it byte for byte as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef MAPTRANSPOSE_HAVE_LINUX_QUOTAS
#include <linux/bpf_common.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/map_file.h"
#include "tests/test_support.h"
#include "tools/map_builder.h"

namespace {

// The parts of a command or a path, appended in one string.
template <typename... Parts>
std::string joined(const Parts&... parts) {
  std::string text;
  (text.append(std::string_view(parts)), ...);
  return text;
}

// Runs `command` through the shell; empty where it succeeded, otherwise the last line that
// it wrote, or its status where it wrote nothing.
std::string shell_failure(const std::string& command) {
  FILE* const output = popen((command + " 2>&1").c_str(), "r");  // NOLINT(cert-env33-c)
  if (output == nullptr) {
    return std::string("could not start a shell: ") + std::strerror(errno);
  }
  std::string last;
  for (char line[512]; std::fgets(line, sizeof line, output) != nullptr;) {
    if (line[0] != '\n') {
      last = line;
    }
  }
  const int status = pclose(output);
  if (status == 0) {
    return "";
  }
  if (!last.empty() && last.back() == '\n') {
    last.pop_back();
  }
  return !last.empty()  ? last
         : status == -1 ? std::string("no status: ") + std::strerror(errno)
                        : "exit status " + std::to_string(status_of(status));
}

bool shell(const std::string& command) {
  return shell_failure(command).empty();
}

#ifdef MAPTRANSPOSE_HAVE_LINUX_QUOTAS
// Whether a process here can ask btrfs which subvolume a file is in, as the program's look at
// quota groups does: an emulator may pass on no btrfs ioctl (qemu-user answers ENOSYS).
bool btrfs_answers_about_quotas(const std::string& folder, std::string& why) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = folder + ": " + std::strerror(errno);
    return false;
  }
  btrfs_ioctl_fs_info_args info{};
  const bool answered = ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0;
  if (!answered) {
    why = std::string("btrfs does not answer BTRFS_IOC_FS_INFO here: ") + std::strerror(errno);
  }
  close(fd);
  return answered;
}
#endif

// The folder in sysfs that holds the numbers of the quota group of the subvolume at `at`, or
// an empty name where btrfs does not tell it.
std::string qgroup_in_sysfs(const std::string& at) {
#ifndef MAPTRANSPOSE_HAVE_LINUX_QUOTAS
  (void)at;
  return "";
#else
  const int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  btrfs_ioctl_fs_info_args info{};
  btrfs_ioctl_ino_lookup_args lookup{};
  lookup.objectid = BTRFS_FIRST_FREE_OBJECTID;
  const bool told = fd >= 0 && ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0 &&
                    ioctl(fd, BTRFS_IOC_INO_LOOKUP, &lookup) == 0;
  if (fd >= 0) {
    close(fd);
  }
  if (!told) {
    return "";
  }
  std::string folder = "/sys/fs/btrfs/";
  const unsigned char* const id = info.fsid;
  for (std::size_t i = 0; i < BTRFS_FSID_SIZE; ++i) {
    std::array<char, 3> digits{};
    (void)std::snprintf(digits.data(), digits.size(), "%02x", id[i]);
    folder += digits.data();
    folder += i == 3 || i == 5 || i == 7 || i == 9 ? "-" : "";
  }
  return folder + "/qgroups/0_" + std::to_string(lookup.treeid);
#endif
}

// In the tool's process: every BTRFS_IOC_SPACE_INFO fails with EIO, or the process ends with
// status 125 where the system takes no seccomp filter.
void fail_btrfs_space_info() {
#ifdef MAPTRANSPOSE_HAVE_LINUX_QUOTAS
  std::array<sock_filter, 6> filter{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low_word_of(offsetof(seccomp_data, args[1]))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(BTRFS_IOC_SPACE_INFO), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) {
    return;
  }
#endif
  _exit(125);
}

class nearly_full : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    // Mounts of the test's own, in a mount namespace that no other process sees.
    if (const std::string why = enter_own_mount_namespace(); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  void TearDown() override {
    for (auto mount_point = mounts_.rbegin(); mount_point != mounts_.rend(); ++mount_point) {
      (void)unmount(*mount_point, true);
    }
    remove_temp_dir(dir_);
  }

  // Makes a file system with `mkfs` in an image of `megabytes` and mounts it at `name` in the
  // test's folder, with the mount's `options`; false, with the reason in `why`, where the
  // system cannot.
  bool mount_image(const std::string& mkfs, int megabytes, const std::string& name,
                   std::string& why, const std::string& options = "") {
    const std::string image = dir_ + "/" + name + ".img";
    const std::string at = dir_ + "/" + name;
    if (!shell("command -v " + mkfs.substr(0, mkfs.find(' ')))) {
      why = mkfs.substr(0, mkfs.find(' ')) + " is not installed";
      return false;
    }
    std::string failed = shell_failure("truncate -s " + std::to_string(megabytes) + "M " + image);
    if (failed.empty()) {
      failed = shell_failure(mkfs + " " + image);
    }
    if (!failed.empty()) {
      why = "could not make the file system with " + mkfs + ": " + failed;
      return false;
    }
    if (mkdir(at.c_str(), 0700) != 0) {
      why = "mkdir " + at + ": " + std::strerror(errno);
      return false;
    }
    const std::string mount = "mount -o loop" + (options.empty() ? "" : "," + options);
    failed = shell_failure(mount + " " + image + " " + at);
    if (!failed.empty()) {
      why = mount + ": " + failed;
      return false;
    }
    mounts_.push_back(at);
#ifdef MAPTRANSPOSE_HAVE_LINUX_QUOTAS
    // The room on btrfs is looked at through its ioctls: a run that they do not answer is
    // refused.
    return !mkfs.starts_with("mkfs.btrfs") || btrfs_answers_about_quotas(at, why);
#else
    return true;
#endif
  }

  // Mounts a tmpfs of `bytes` at `name` in the test's folder, writes the sparse map into it as
  // big.map and fills it until all but `spare_kib` kibibytes are taken; the map's bytes, or
  // none where it could not be written.
  std::vector<unsigned char> sparse_map_on_tmpfs(const std::string& name, std::uint64_t bytes,
                                                 int spare_kib) {
    const std::string at = dir_ + "/" + name;
    if (mkdir(at.c_str(), 0700) != 0 || !mount_tmpfs(at, bytes).empty()) {
      return {};
    }
    mounts_.push_back(at);
    std::vector<unsigned char> image = write_sparse_map(at + "/big.map");
    fill_all_but(at, spare_kib);
    return image;
  }

  // Mounts a file system made with `mkfs` at `name` as mount_image does, writes the largest
  // map into it as big.map, and fills it until all but `spare_kib` kibibytes are taken.
  bool largest_map_nearly_full(const std::string& mkfs, int megabytes, const std::string& name,
                               int spare_kib, std::string& why) {
    if (!mount_image(mkfs, megabytes, name, why)) {
      return false;
    }
    if (!write_file(dir_ + "/" + name + "/big.map", build_map(largest_map()))) {
      why = "could not write the map on " + name;
      return false;
    }
    fill_all_but(dir_ + "/" + name, spare_kib);
    return true;
  }

  // Mounts a btrfs at btrfs in the test's folder with its quotas on, as mount_image does.
  bool mount_btrfs_with_quotas(std::string& why) {
#ifndef MAPTRANSPOSE_HAVE_LINUX_QUOTAS
    why = "built without the looks at quotas, as where the system has none";
    return false;
#endif
    if (!mount_image("mkfs.btrfs -q -f", 300, "btrfs", why)) {
      return false;
    }
    if (!shell("btrfs quota enable " + dir_ + "/btrfs")) {
      why = "btrfs quotas cannot be enabled";
      return false;
    }
    return true;
  }

  // Fills the file system at `at` until all but `spare_kib` kibibytes of it are taken.
  static void fill_all_but(const std::string& at, int spare_kib) {
    (void)shell("dd if=/dev/zero of=" + at + "/spare bs=1k count=" + std::to_string(spare_kib));
    (void)shell("sync");
    (void)shell("dd if=/dev/zero of=" + at + "/fill bs=1M");
    (void)shell("dd if=/dev/zero of=" + at + "/fill-rest bs=4k");
    (void)shell("rm " + at + "/spare && sync");
  }

  // Runs the tool on `name` below the test's folder and expects it to refuse the map for
  // lack of free space, leaving `image` as it was.
  void expect_refused(const std::string& name, const std::vector<unsigned char>& image) {
    const run_result result = run_tool("y\n" + name + "\nn\n5\n-3\n", dir_);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, dialogue_to_open + not_changed_message);
    const std::string reason = "maptranspose: " + name + ": too little free space to shift it";
    EXPECT_EQ(result.err.substr(0, reason.size()), reason) << result.err;
    EXPECT_TRUE(same_bytes(read_file(dir_ + "/" + name), image));
  }

  // Runs the tool on the largest map at `name` below the test's folder, whose bytes were
  // `image`, and expects it shifted whole or refused unchanged; returns the run's status.
  int expect_shifted_or_refused(const std::string& name, const std::vector<unsigned char>& image) {
    const run_result result = run_tool("y\n" + name + "\nn\n5\n-3\n", dir_);
    const std::vector<unsigned char> now = read_file(dir_ + "/" + name);
    if (result.status == 0) {
      EXPECT_EQ(result.out,
                dialogue_to_open + "Transposed file with 32767 sectors, 32767 walls & 32767 sprites");
      EXPECT_TRUE(same_bytes(now, build_map(shifted(largest_map(), 5, -3))));
    } else {
      EXPECT_EQ(result.status, 4) << result.err;
      EXPECT_EQ(result.out, dialogue_to_open + not_changed_message) << result.err;
      EXPECT_TRUE(same_bytes(now, image)) << result.err;
    }
    last_errors_ = result.err;
    return result.status;
  }

  std::string dir_;
  std::vector<std::string> mounts_;
  std::string last_errors_;  // the standard error of the last run
};

TEST_F(nearly_full, a_copy_on_write_file_system_refuses_the_map_unchanged) {
  // Two megabytes free: enough for the first writes, not for all of them.
  std::string why;
  if (!largest_map_nearly_full("mkfs.btrfs -q -f", 300, "btrfs", 2048, why)) {
    GTEST_SKIP() << why;
  }
  expect_refused("btrfs/big.map", build_map(largest_map()));
}

TEST_F(nearly_full, a_map_that_shares_its_extents_with_a_copy_is_refused_unchanged) {
  std::string why;
  if (!mount_image("mkfs.xfs -q -f -m reflink=1", 300, "xfs", why)) {
    GTEST_SKIP() << why;
  }
  const std::vector<unsigned char> image = build_map(largest_map());
  ASSERT_TRUE(write_file(dir_ + "/xfs/original.map", image));
  ASSERT_TRUE(shell("cp --reflink=always " + dir_ + "/xfs/original.map " + dir_ + "/xfs/big.map"));
  fill_all_but(dir_ + "/xfs", 2048);
  expect_refused("xfs/big.map", image);
  EXPECT_TRUE(same_bytes(read_file(dir_ + "/xfs/original.map"), image));
}

// With room for what the pass rewrites, a reflinked copy is shifted, its blocks taken anew
// as it is written; with room for all its shared blocks, unshared first as the reservation.
// Its original keeps its bytes either way.
TEST_F(nearly_full, a_map_that_shares_its_extents_with_a_copy_is_shifted_where_there_is_room) {
  const std::vector<unsigned char> image = build_map(largest_map());
  int number = 0;
  for (const int spare_kib : {3300, 8192}) {
    SCOPED_TRACE(std::to_string(spare_kib) + " KiB left");
    const std::string name = "xfs" + std::to_string(++number);
    std::string why;
    if (!mount_image("mkfs.xfs -q -f -m reflink=1", 300, name, why)) {
      GTEST_SKIP() << why;
    }
    const std::string at = dir_ + "/" + name;
    ASSERT_TRUE(write_file(at + "/original.map", image));
    ASSERT_TRUE(shell(joined("cp --reflink=always ", at, "/original.map ", at, "/big.map")));
    fill_all_but(at, spare_kib);
    EXPECT_EQ(expect_shifted_or_refused(name + "/big.map", image), 0) << last_errors_;
    EXPECT_TRUE(same_bytes(read_file(at + "/original.map"), image));
  }
}

TEST_F(nearly_full, a_file_system_that_cannot_reserve_refuses_the_map_unchanged) {
  if (!shell("command -v bindfs")) {
    GTEST_SKIP() << "bindfs is not installed";
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "no FUSE: /dev/fuse: " << std::strerror(errno);
  }
  const std::string under = dir_ + "/under";
  const std::string through = dir_ + "/fuse";
  ASSERT_EQ(mkdir(through.c_str(), 0700), 0);
  // The walls' and sprites' records are holes, which the writes would fill.
  const std::vector<unsigned char> image = sparse_map_on_tmpfs("under", std::uint64_t{1} << 20, 0);
  ASSERT_FALSE(image.empty());
  if (const std::string failed = shell_failure("bindfs " + under + " " + through);
      !failed.empty()) {
    GTEST_SKIP() << "bindfs could not mount: " << failed;
  }
  mounts_.push_back(through);
  expect_refused("fuse/big.map", image);
}

// A sparse map whose holes the reservation began to fill before the disk ran out: they are
// holes again after the refusal.
TEST_F(nearly_full, a_refused_sparse_map_keeps_its_holes) {
  std::string why;
  if (!mount_image("mkfs.ext4 -q -F", 16, "ext4", why)) {
    GTEST_SKIP() << why;
  }
  const std::string path = dir_ + "/ext4/big.map";
  const std::vector<unsigned char> image = write_sparse_map(path);
  ASSERT_FALSE(image.empty());
  // One megabyte free: room for some of the holes, not for all.
  fill_all_but(dir_ + "/ext4", 1024);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const run_result result = run_tool("y\next4/big.map\nn\n5\n-3\n", dir_);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, dialogue_to_open + not_changed_message);
  EXPECT_TRUE(same_bytes(read_file(path), image));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_blocks, before.st_blocks) << "blocks on the disk before and after";
}

// Overwriting a map that has no hole takes no block on XFS, so the reservation asks for none:
// the map is shifted with far less free than its records.
TEST_F(nearly_full, a_map_with_no_hole_is_shifted_on_a_nearly_full_xfs) {
#ifndef MAPTRANSPOSE_HAVE_LINUX_EXTENTS
  GTEST_SKIP() << "built without the reservation of disk space, so the free space must hold "
                  "the records";
#endif
  std::string why;
  if (!largest_map_nearly_full("mkfs.xfs -q -f", 300, "xfs", 1024, why)) {
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(expect_shifted_or_refused("xfs/big.map", build_map(largest_map())), 0) << last_errors_;
}

// overlayfs names itself, not the file system below it, and shows that one's extents: the
// map is taken as one that may be copied on write, and refused before its first write.
TEST_F(nearly_full, a_map_on_overlayfs_over_a_nearly_full_btrfs_is_refused_unchanged) {
  std::string why;
  if (!mount_image("mkfs.btrfs -q -f", 300, "btrfs", why)) {
    GTEST_SKIP() << why;
  }
  const std::string below = dir_ + "/btrfs";
  const std::string at = dir_ + "/overlay";
  for (const std::string& folder : {below + "/lower", below + "/upper", below + "/work", at}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
  }
  const std::vector<unsigned char> image = build_map(largest_map());
  ASSERT_TRUE(write_file(below + "/upper/big.map", image));
  const std::string mount =
      joined("mount -t overlay overlay -o lowerdir=", below, "/lower,upperdir=", below,
             "/upper,workdir=", below, "/work ", at);
  if (const std::string failed = shell_failure(mount); !failed.empty()) {
    GTEST_SKIP() << "overlayfs could not mount: " << failed;
  }
  mounts_.push_back(at);
  fill_all_but(below, 2048);
  expect_refused("overlay/big.map", image);
}

// On a small btrfs whose data and records of its own share block groups, the margin holds at
// every level of free space across the edge where the map stops fitting.
TEST_F(nearly_full, a_small_btrfs_of_mixed_block_groups_shifts_the_map_or_refuses_it_unchanged) {
#ifndef MAPTRANSPOSE_HAVE_LINUX_QUOTAS
  GTEST_SKIP() << "built without the looks at btrfs's own room, as where the system has none";
#endif
  const std::vector<unsigned char> image = build_map(largest_map());
  int level = 0;
  int shifted = 0;
  for (int spare = 2300; spare <= 3400; spare += 100) {
    SCOPED_TRACE(std::to_string(spare) + " KiB left");
    const std::string name = "mixed" + std::to_string(++level);
    std::string why;
    if (!largest_map_nearly_full("mkfs.btrfs -q -f --mixed", 128, name, spare, why)) {
      GTEST_SKIP() << why;
    }
    shifted += expect_shifted_or_refused(name + "/big.map", image) == 0 ? 1 : 0;
    (void)unmount(dir_ + "/" + name, true);
    mounts_.pop_back();
  }
  EXPECT_GT(shifted, 0) << "not shifted at any level: " << last_errors_;
}

// The bytes that the pass rewrites in the largest map: its header point, walls and sprites.
constexpr std::uint64_t largest_map_rewritten = 8 + 32767 * 32 + 32767 * 44;

// A subvolume whose quota leaves less room than the pass takes refuses the map before the
// first write, and one that leaves enough lets it be shifted: whether the limit is the
// subvolume's own or that of a group above it, every run does one or the other.
TEST_F(nearly_full, a_subvolume_quota_lets_the_map_be_shifted_or_refuses_it_unchanged) {
  std::string why;
  if (!mount_btrfs_with_quotas(why)) {
    GTEST_SKIP() << why;
  }
  const std::string at = dir_ + "/btrfs";
  struct quota_case {
    const char* limit;
    bool on_group_above;  // the limit is on a quota group that holds the subvolume's own
    int status;           // 0 shifted, 4 refused, -1 either
  };
  const quota_case cases[] = {
      {"4M", false, 4}, {"5M", false, 4},  {"6M", false, -1}, {"7M", false, -1},
      {"8M", false, 0}, {"12M", false, 0}, {"5M", true, 4},   {"8M", true, 0},
  };
  const std::vector<unsigned char> image = build_map(largest_map());
  int number = 0;
  for (const quota_case& limited : cases) {
    const std::string subvolume = "s" + std::to_string(++number);
    const std::string path = joined(at, "/", subvolume);
    SCOPED_TRACE(joined(limited.limit, limited.on_group_above ? " on a group above" : ""));
    ASSERT_TRUE(shell("btrfs subvolume create " + path));
    std::string limited_group = path;
    if (limited.on_group_above) {
      limited_group = "1/" + std::to_string(number);
      ASSERT_TRUE(shell(joined("btrfs qgroup create ", limited_group, " ", at)));
      ASSERT_TRUE(shell(joined("btrfs qgroup assign 0/$(btrfs inspect-internal rootid ", path, ") ",
                               limited_group, " ", at)));
    }
    ASSERT_TRUE(write_file(path + "/big.map", image));
    ASSERT_TRUE(shell("sync"));
    ASSERT_TRUE(shell(joined("btrfs qgroup limit ", limited.limit, " ", limited_group, " ", at)));
    ASSERT_TRUE(shell("sync"));
    const int status = expect_shifted_or_refused("btrfs/" + subvolume + "/big.map", image);
    if (limited.status >= 0) {
      EXPECT_EQ(status, limited.status) << last_errors_;
    }
    if (status != 0) {
      const std::string quota = limited.on_group_above
                                    ? "(quota of a group that holds its subvolume: "
                                    : "(quota of its subvolume: ";
      EXPECT_NE(last_errors_.find("too little free space to shift it safely " + quota),
                std::string::npos)
          << last_errors_;
    }
  }
}

// Where sysfs shows no btrfs (a container without it, hidden here by a tmpfs over it), or
// shows a limit whose number cannot be read (an empty file bound over it), the quota groups'
// limits cannot be told: the map is refused before its first write while quotas are on, with
// that reason rather than a room of none, and shifted where the file system says that
// quotas are off.
TEST_F(nearly_full, a_btrfs_quota_that_sysfs_does_not_show_refuses_the_map_unchanged) {
  std::string why;
  if (!mount_btrfs_with_quotas(why)) {
    GTEST_SKIP() << why;
  }
  const std::string at = dir_ + "/btrfs";
  const std::vector<unsigned char> image = build_map(largest_map());
  ASSERT_TRUE(write_file(at + "/off.map", image));
  ASSERT_TRUE(shell("btrfs subvolume create " + at + "/s"));
  ASSERT_TRUE(write_file(at + "/s/big.map", image));
  ASSERT_TRUE(shell(joined("sync && btrfs qgroup limit 4M ", at, "/s && sync")));
  const std::string unseen =
      "maptranspose: btrfs/s/big.map: could not look at the quotas that may bound its room: ";
  const std::string limit = qgroup_in_sysfs(at + "/s") + "/max_referenced";
  ASSERT_TRUE(write_file(dir_ + "/empty", {}));
  ASSERT_TRUE(shell(joined("mount --bind ", dir_, "/empty ", limit))) << limit;
  EXPECT_EQ(expect_shifted_or_refused("btrfs/s/big.map", image), 4);
  EXPECT_EQ(last_errors_, unseen + system_error_text(EIO) + "\n");
  ASSERT_TRUE(unmount(limit, false));
  if (const std::string failed = mount_tmpfs("/sys/fs/btrfs", 1 << 20); !failed.empty()) {
    GTEST_SKIP() << "could not hide /sys/fs/btrfs: " << failed;
  }
  mounts_.push_back("/sys/fs/btrfs");
  EXPECT_EQ(expect_shifted_or_refused("btrfs/s/big.map", image), 4);
  EXPECT_EQ(last_errors_, unseen + system_error_text(ENOENT) + "\n");
  ASSERT_TRUE(shell("btrfs quota disable " + at));
  EXPECT_EQ(expect_shifted_or_refused("btrfs/off.map", image), 0) << last_errors_;
}

// Where btrfs does not say how its room is shared among its block groups, the free space it
// tells cannot be trusted: the map is refused before its first write, with that reason.
TEST_F(nearly_full, a_btrfs_whose_room_cannot_be_looked_at_refuses_the_map_unchanged) {
#ifndef MAPTRANSPOSE_HAVE_LINUX_QUOTAS
  GTEST_SKIP() << "built without the looks at btrfs's own room, as where the system has none";
#endif
  std::string why;
  if (!mount_image("mkfs.btrfs -q -f", 300, "btrfs", why)) {
    GTEST_SKIP() << why;
  }
  const map_spec room{{1, 2}, 1, {{10, 20}}, {{30, 40}}, 0, true};
  const std::vector<unsigned char> image = build_map(room);
  ASSERT_TRUE(write_file(dir_ + "/btrfs/room.map", image));
  const run_result result =
      run_tool("y\nbtrfs/room.map\nn\n5\n-3\n", dir_, {.in_child = fail_btrfs_space_info});
  if (result.status == 125) {
    GTEST_SKIP() << "the system takes no seccomp filter here";
  }
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, dialogue_to_open + not_changed_message);
  EXPECT_EQ(result.err, "maptranspose: btrfs/room.map: could not look at the free space: " +
                            system_error_text(EIO) + "\n");
  EXPECT_TRUE(same_bytes(read_file(dir_ + "/btrfs/room.map"), image));
}

// A user who may not search the quota tree cannot tell which groups hold the subvolume, so
// every group above might: a group with no member and a tiny limit refuses that user's run,
// saying that it may hold the subvolume, and lets root's run through, which can tell.
TEST_F(nearly_full, a_group_that_may_hold_the_subvolume_is_named_as_one_that_may) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "running as another user needs root";
  }
  std::string why;
  if (!mount_btrfs_with_quotas(why)) {
    GTEST_SKIP() << why;
  }
  const std::string at = dir_ + "/btrfs";
  ASSERT_TRUE(
      shell(joined("btrfs qgroup create 1/100 ", at, " && btrfs qgroup limit 4K 1/100 ", at)));
  const map_spec room{{1, 2}, 1, {{10, 20}}, {{30, 40}}, 0, true};
  const std::vector<unsigned char> image = build_map(room);
  const std::string path = at + "/room.map";
  constexpr unsigned nobody = 65534;
  ASSERT_TRUE(write_file(path, image));
  ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  // A child that cannot start the program ends with 127, which the program never gives.
  if (run_tool("n\n", dir_, {.user = nobody}).status == 127) {
    GTEST_SKIP() << "user " << nobody << " cannot start the built program: a folder above it "
                 << "is its owner's alone (a build under umask 077)";
  }
  const run_result refused = run_tool("y\nbtrfs/room.map\nn\n5\n-3\n", dir_, {.user = nobody});
  EXPECT_EQ(refused.status, 4) << refused.err;
  EXPECT_EQ(refused.out, dialogue_to_open + not_changed_message);
  EXPECT_NE(refused.err.find("(quota of a group that may hold its subvolume: "), std::string::npos)
      << refused.err;
  EXPECT_TRUE(same_bytes(read_file(path), image));
  const run_result shifted_by_root = run_tool("y\nbtrfs/room.map\nn\n5\n-3\n", dir_);
  EXPECT_EQ(shifted_by_root.status, 0) << shifted_by_root.err;
  EXPECT_TRUE(same_bytes(read_file(path), build_map(shifted(room, 5, -3))));
}

// The margin over what the pass rewrites holds at every level of free space: the largest map
// is shifted or refused unchanged, and never refused with room for twice what it rewrites.
TEST_F(nearly_full, at_every_level_of_free_space_the_map_is_shifted_or_refused_unchanged) {
  const std::vector<unsigned char> image = build_map(largest_map());
  const int spare_kib[] = {1024, 2048, 2400, 2450, 2500, 2550, 2600, 2700, 3000, 5200};
  int level = 0;
  for (const int spare : spare_kib) {
    SCOPED_TRACE(std::to_string(spare) + " KiB left");
    const std::string name = "btrfs" + std::to_string(++level);
    std::string why;
    if (!mount_image("mkfs.btrfs -q -f", 300, name, why)) {
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(write_file(dir_ + "/" + name + "/big.map", image));
    fill_all_but(dir_ + "/" + name, spare);
    struct statvfs room {};
    ASSERT_EQ(statvfs((dir_ + "/" + name).c_str(), &room), 0);
    const std::uint64_t free = std::uint64_t{room.f_bavail} * room.f_frsize;
    if (expect_shifted_or_refused(name + "/big.map", image) != 0) {
      EXPECT_LT(free, 2 * largest_map_rewritten) << last_errors_;
    }
    (void)unmount(dir_ + "/" + name, true);
    mounts_.pop_back();
  }
}

// A reflinked copy is unshared as the reservation where the room holds it, so that its pass
// goes in place; where a project quota leaves too little, it is refused unchanged, with the
// quota named. The original keeps its bytes either way.
TEST_F(nearly_full, a_reflinked_copy_under_a_project_quota_is_shifted_or_refused_unchanged) {
#if !defined(MAPTRANSPOSE_HAVE_LINUX_QUOTAS) || !defined(MAPTRANSPOSE_HAVE_QUOTACTL_FD)
  GTEST_SKIP() << "built without the looks at project quotas, as where the system has none";
#endif
  std::string why;
  if (!mount_image("mkfs.xfs -q -f -m reflink=1", 300, "xfs", why, "prjquota")) {
    GTEST_SKIP() << why << " (the kernel's XFS may lack reflinks or project quotas)";
  }
  if (!shell("command -v xfs_quota")) {
    GTEST_SKIP() << "xfs_quota is not installed";
  }
  const std::string at = dir_ + "/xfs";
  const std::vector<unsigned char> image = build_map(largest_map());
  // The copy and its original are both charged to the project: 7.6 MB before the pass.
  struct project_case {
    const char* limit;
    int status;
  };
  const project_case cases[] = {{"9m", 4}, {"16m", 0}};
  int project = 40;
  for (const project_case& limited : cases) {
    SCOPED_TRACE(limited.limit);
    const std::string folder = "p" + std::to_string(++project);
    const std::string id = std::to_string(project);
    const std::string in_folder = joined(at, "/", folder);
    ASSERT_EQ(mkdir(in_folder.c_str(), 0700), 0);
    ASSERT_TRUE(shell(joined("xfs_quota -x -c 'project -s -p ", in_folder, " ", id, "' ", at)));
    ASSERT_TRUE(
        shell(joined("xfs_quota -x -c 'limit -p bhard=", limited.limit, " ", id, "' ", at)));
    ASSERT_TRUE(write_file(joined(in_folder, "/original.map"), image));
    ASSERT_TRUE(
        shell(joined("cp --reflink=always ", in_folder, "/original.map ", in_folder, "/big.map")));
    EXPECT_EQ(expect_shifted_or_refused("xfs/" + folder + "/big.map", image), limited.status)
        << last_errors_;
    if (limited.status != 0) {
      EXPECT_NE(last_errors_.find("(quota of its project: "), std::string::npos) << last_errors_;
    }
    EXPECT_TRUE(same_bytes(read_file(joined(in_folder, "/original.map")), image));
  }
}

// tmpfs tells no extents: a sparse map whose walls were reserved before the sprites ran out of
// room has the walls' holes back after the refusal.
TEST_F(nearly_full, a_sparse_map_refused_on_a_full_tmpfs_gives_back_its_reservation) {
#ifndef MAPTRANSPOSE_HAVE_LINUX_EXTENTS
  GTEST_SKIP() << "built without the reservation of disk space, so nothing is reserved";
#endif
  const std::string at = dir_ + "/tmpfs";
  // Room for the walls' 1 MB, not for the sprites' 1.4 MB after them.
  const std::vector<unsigned char> image =
      sparse_map_on_tmpfs("tmpfs", std::uint64_t{4} << 20, 1024);
  ASSERT_FALSE(image.empty());
  struct stat before {};
  ASSERT_EQ(stat((at + "/big.map").c_str(), &before), 0);
  const run_result result = run_tool("y\ntmpfs/big.map\nn\n5\n-3\n", dir_);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, dialogue_to_open + not_changed_message);
  EXPECT_NE(result.err.find("could not reserve room for the writes at byte 1048570"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(same_bytes(read_file(at + "/big.map"), image));
  struct stat after {};
  ASSERT_EQ(stat((at + "/big.map").c_str(), &after), 0);
  EXPECT_EQ(after.st_blocks, before.st_blocks) << "blocks in memory before and after";
}

}  // namespace
