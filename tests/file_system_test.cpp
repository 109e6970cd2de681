// Runs on nearly full file systems where a reservation promises no room: a copy-on-write one,
// a file whose extents are shared with a copy, and one behind FUSE that cannot reserve. Each
// must refuse the map before its first write and leave it byte for byte as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/map_file.h"
#include "tests/test_support.h"

namespace {

const std::string to_open =
    "Any damage caused to your .MAP files by this programs is entirely\n"
    "your responsibility. Always make backups first.\n"
    "YOU USE THIS PROGRAM AT YOUR OWN RISK!\n\n"
    "Are you sure you want to continue [Y/N]?"
    "\n\nEnter full filename of .MAP file: "
    "Use 1024x1024 transposition units (ie 1=1024) [Y/N]?"
    "\nEnter X transposition: \nEnter Y transposition: ";
const std::string not_changed = "\nError! Could not write map file; it was not changed.\n";

// 32767 walls and 32767 sprites: 2.5 MB, nearly every block of it rewritten.
map_spec largest_map() {
  map_spec spec{{1, 2}, 0, {}, {}, 0, true};
  for (std::int32_t i = 0; i < 32767; ++i) {
    spec.walls.push_back({i * 64, -i * 64});
    spec.sprites.push_back({-i, i});
  }
  return spec;
}

bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;  // NOLINT(cert-env33-c)
}

class nearly_full : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    // Mounts of the test's own, in a mount namespace that no other process sees.
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "mounting file systems needs root";
    }
  }
  void TearDown() override {
    for (auto mount_point = mounts_.rbegin(); mount_point != mounts_.rend(); ++mount_point) {
      umount2(mount_point->c_str(), MNT_DETACH);
    }
    remove_temp_dir(dir_);
  }

  // Makes a file system with `mkfs` in an image of `megabytes` and mounts it at `name` in the
  // test's folder; false, with the reason in `why`, where the system cannot.
  bool mount_image(const std::string& mkfs, int megabytes, const std::string& name,
                   std::string& why) {
    const std::string image = dir_ + "/" + name + ".img";
    const std::string at = dir_ + "/" + name;
    if (!shell("command -v " + mkfs.substr(0, mkfs.find(' ')))) {
      why = mkfs.substr(0, mkfs.find(' ')) + " is not installed";
      return false;
    }
    if (!shell("truncate -s " + std::to_string(megabytes) + "M " + image) ||
        !shell(mkfs + " " + image) || mkdir(at.c_str(), 0700) != 0) {
      why = "could not make the file system with " + mkfs;
      return false;
    }
    if (!shell("mount -o loop " + image + " " + at)) {
      why = "no loop device could be set up";
      return false;
    }
    mounts_.push_back(at);
    return true;
  }

  // Fills the file system at `at` until all but `spare_megabytes` of it are taken.
  static void fill_all_but(const std::string& at, int spare_megabytes) {
    (void)shell("dd if=/dev/zero of=" + at +
                "/spare bs=1M count=" + std::to_string(spare_megabytes));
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
    EXPECT_EQ(result.out, to_open + not_changed);
    const std::string reason = "maptranspose: " + name + ": too little free space to shift it";
    EXPECT_EQ(result.err.substr(0, reason.size()), reason) << result.err;
    EXPECT_TRUE(same_bytes(read_file(dir_ + "/" + name), image));
  }

  std::string dir_;
  std::vector<std::string> mounts_;
};

TEST_F(nearly_full, a_copy_on_write_file_system_refuses_the_map_unchanged) {
  std::string why;
  if (!mount_image("mkfs.btrfs -q -f", 300, "btrfs", why)) {
    GTEST_SKIP() << why;
  }
  const std::vector<unsigned char> image = build_map(largest_map());
  ASSERT_TRUE(write_file(dir_ + "/btrfs/big.map", image));
  // Two megabytes free: enough for the first writes, not for all of them.
  fill_all_but(dir_ + "/btrfs", 2);
  expect_refused("btrfs/big.map", image);
}

TEST_F(nearly_full, a_map_that_shares_its_extents_with_a_copy_is_refused_unchanged) {
  std::string why;
  if (!mount_image("mkfs.xfs -q -f -m reflink=1", 300, "xfs", why)) {
    GTEST_SKIP() << why;
  }
  const std::vector<unsigned char> image = build_map(largest_map());
  ASSERT_TRUE(write_file(dir_ + "/xfs/original.map", image));
  ASSERT_TRUE(shell("cp --reflink=always " + dir_ + "/xfs/original.map " + dir_ + "/xfs/big.map"));
  fill_all_but(dir_ + "/xfs", 2);
  expect_refused("xfs/big.map", image);
  EXPECT_TRUE(same_bytes(read_file(dir_ + "/xfs/original.map"), image));
}

TEST_F(nearly_full, a_file_system_that_cannot_reserve_refuses_the_map_unchanged) {
  if (!shell("command -v bindfs") || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "bindfs or /dev/fuse is missing";
  }
  const std::string under = dir_ + "/under";
  const std::string through = dir_ + "/fuse";
  ASSERT_EQ(mkdir(under.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(through.c_str(), 0700), 0);
  ASSERT_EQ(mount("tmpfs", under.c_str(), "tmpfs", 0, "size=1m"), 0);
  mounts_.push_back(under);
  // The walls' and sprites' records are holes, which the writes would fill.
  const std::vector<unsigned char> image = write_sparse_map(under + "/big.map");
  ASSERT_FALSE(image.empty());
  fill_all_but(under, 0);
  if (!shell("bindfs " + under + " " + through)) {
    GTEST_SKIP() << "bindfs could not mount";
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
  fill_all_but(dir_ + "/ext4", 1);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const run_result result = run_tool("y\next4/big.map\nn\n5\n-3\n", dir_);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, to_open + not_changed);
  EXPECT_TRUE(same_bytes(read_file(path), image));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_blocks, before.st_blocks) << "blocks on the disk before and after";
}

}  // namespace
