// Runs on an XFS that can exchange file ranges, where the map is shifted in a copy beside it
// and swapped in whole: killed at any call or moment, or cut off as by a power cut, the map is
// either as it was or wholly shifted, and the swap keeps the file what it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <ratio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/test_support.h"
#include "tools/map_builder.h"

namespace {

const std::string& to_open = dialogue_to_open;
const std::string& not_changed = not_changed_message;
const std::string transposed = "Transposed file with 32767 sectors, 32767 walls & 32767 sprites";
const std::string input = "y\nbig.map\nn\n5\n-3\n";

// The superblock's flag for the exchange of file ranges, which mkfs.xfs before 6.10 cannot set.
constexpr unsigned exchange_feature = 0x40;
// XFS's shutdown request and its flag for leaving the log unflushed, as a power cut does.
constexpr unsigned long xfs_going_down = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t no_log_flush = 2;

// The largest map, its sectors all zero, so that a hole among them, which the pass never
// writes, reads as they do.
map_spec largest_zeroed_map() {
  map_spec spec = largest_map();
  spec.patterned = false;
  return spec;
}
constexpr off_t hole_start = off_t{64} * 1024;
constexpr off_t hole_size = off_t{1024} * 1024;

// A file system in a loop image, made by the test, with the largest map on it.
class staged_fs : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    if (const std::string why = enter_own_mount_namespace(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    // The traced calls and the kills must be the program's own, not an emulator's.
    if (built_programs_emulated()) {
      GTEST_SKIP() << "the program runs under an emulator";
    }
    image_ = dir_ + "/fs.img";
    at_ = dir_ + "/fs";
    ASSERT_EQ(mkdir(at_.c_str(), 0755), 0) << std::strerror(errno);
    if (const std::string why = make_file_system(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    map_ = at_ + "/big.map";
    original_ = build_map(largest_zeroed_map());
    shifted_ = build_map(shifted(largest_zeroed_map(), 5, -3));
    write_map();
  }
  void TearDown() override {
    for (auto at = mounts_.rbegin(); at != mounts_.rend(); ++at) {
      (void)unmount(*at);
    }
    remove_temp_dir(dir_);
  }

  // Makes the file system and mounts it, at at_ or below it, where at_ then moves; the reason
  // where it cannot.
  virtual std::string make_file_system() = 0;

  // Makes an image of `megabytes` with `mkfs`, then runs `then` on it; the reason where either
  // fails.
  std::string make_image(const std::string& mkfs, int megabytes, const std::string& then = "") {
    const std::string tool = mkfs.substr(0, mkfs.find(' '));
    if (!shell_failure("command -v " + tool).empty()) {
      return tool + " is not installed";
    }
    std::string failed = shell_failure("truncate -s " + std::to_string(megabytes) + "M " + image_ +
                                       " && " + mkfs + " " + image_ + " >/dev/null");
    if (failed.empty() && !then.empty()) {
      failed = shell_failure(then);
    }
    return failed.empty() ? "" : "could not make the file system with " + mkfs + ": " + failed;
  }

  // Makes an image as make_image does and mounts it at at_; the reason where it cannot.
  std::string make_and_mount(const std::string& mkfs, int megabytes) {
    if (std::string why = make_image(mkfs, megabytes); !why.empty()) {
      return why;
    }
    return mount_at("mount -o loop " + image_, at_);
  }

  std::string mount_image() {
    return shell_failure("mount -o loop " + image_ + " " + mounts_.front());
  }

  std::string mount_at(const std::string& command, const std::string& at) {
    std::string failed = shell_failure(command + " " + at);
    if (failed.empty()) {
      mounts_.push_back(at);
    }
    return failed;
  }

  // Writes the map anew, in place, with its hole.
  void write_map() {
    const int file = open(map_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, original_.data(), original_.size()),
              static_cast<ssize_t>(original_.size()));
    ASSERT_EQ(fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole_start, hole_size),
              0);
    ASSERT_EQ(fsync(file), 0);
    close(file);
  }

  // The map either as it was or wholly shifted; true where shifted.
  bool whole(const std::string& after) {
    const std::vector<unsigned char> now = read_file(map_);
    EXPECT_TRUE(now == original_ || now == shifted_) << "half-shifted " << after;
    return now == shifted_;
  }

  // Takes all but `spare_kib` KiB of the file system with files beside the map.
  void fill_all_but(int spare_kib) {
    const auto file = [&](const char* name) { return " " + at_ + "/" + name; };
    const auto zeros = [&](const char* name, const std::string& blocks) {
      return "dd if=/dev/zero of=" + file(name).substr(1) + " " + blocks + " status=none; ";
    };
    ASSERT_EQ(shell_failure("rm -f" + file("fill") + file("fill-rest") + "; " +
                            zeros("spare", "bs=1k count=" + std::to_string(spare_kib)) + "sync; " +
                            zeros("fill", "bs=1M") + zeros("fill-rest", "bs=4k") + "rm" +
                            file("spare") + "; sync"),
              "");
  }

  // Runs the tool with all but `from_kib` to `to_kib` KiB of the file system taken, in
  // steps of `step_kib`: each run shifts the map whole or leaves it as it was, and the sweep
  // reaches both.
  void sweep_free_space(int from_kib, int to_kib, int step_kib) {
    int refused = 0;
    int runs = 0;
    for (int spare_kib = from_kib; spare_kib <= to_kib; spare_kib += step_kib, ++runs) {
      fill_all_but(spare_kib);
      const run_result result = run_tool(input, at_);
      if (result.status == 0) {
        EXPECT_EQ(result.out, to_open + transposed);
        EXPECT_TRUE(whole("at " + std::to_string(spare_kib) + " KiB free"));
        write_map();
      } else {
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.out, to_open + not_changed) << result.err;
        EXPECT_TRUE(same_bytes(read_file(map_), original_)) << result.err;
        ++refused;
      }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, runs);
  }

  // Holds the run up at the flush of the shifted copy while another program writes the map:
  // the map is left as that program wrote it, and the run says so.
  void expect_a_write_during_the_run_left_as_written(const std::string& trace = "fdatasync",
                                                     const std::string& injected = "") {
    if (!shell_failure("command -v strace").empty()) {
      GTEST_SKIP() << "strace is not installed";
    }
    const std::string out = dir_ + "/out";
    const std::string held = tool_command("strace -f -qq -o /dev/null -e trace=" + trace +
                                          " -e inject=fdatasync:delay_enter=500000 " + injected) +
                             " >" + out + " 2>" + out + ".err &";
    ASSERT_EQ(shell_failure(held + " sleep 0.25; printf '\\377' | dd of=" + map_ +
                            " bs=1 seek=30 conv=notrunc status=none; wait"),
              "");
    std::vector<unsigned char> written = original_;
    written[30] = 0xff;
    EXPECT_TRUE(same_bytes(read_file(map_), written));
    const std::vector<unsigned char> said = read_file(out);
    EXPECT_EQ(std::string(said.begin(), said.end()), to_open + not_changed);
    const std::vector<unsigned char> reason = read_file(out + ".err");
    EXPECT_EQ(std::string(reason.begin(), reason.end()),
              "maptranspose: big.map: could not put the shifted copy in its place: another "
              "program wrote it during the run, and it is left as written\n");
  }

  // The number of the first ioctl of a run whose line in strace's trace holds one of `names`
  // (strace names an XFS request by its number, or where it knows it, by its name), counted
  // from 1, or 0 where none does; the map is then written anew.
  long long nth_ioctl(std::initializer_list<const char*> names) {
    const std::string calls = dir_ + "/calls";
    int status = 0;
    const std::string output =
        shell_output(tool_command("strace -f -qq -o " + calls + " -e trace=ioctl"), status);
    EXPECT_EQ(status, 0) << output;
    write_map();
    const std::vector<unsigned char> traced = read_file(calls);
    const std::string lines(traced.begin(), traced.end());
    std::size_t at = std::string::npos;
    for (const char* name : names) {
      at = std::min(at, lines.find(name));
    }
    return at == std::string::npos
               ? 0
               : std::count(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(at), '\n') +
                     1;
  }

  // The command that runs the tool in the map's folder with the run's answers, after `prefix`
  // (strace and its options). A sanitized build's leak check cannot run under strace's
  // tracing, so it is left out.
  std::string tool_command(const std::string& prefix = "") const {
    return "cd " + at_ + " && printf '" + std::string("y\\nbig.map\\nn\\n5\\n-3\\n") +
           "' | ASAN_OPTIONS=detect_leaks=0 " + prefix + " " +
           built_program_command(MAPTRANSPOSE_BIN);
  }

  std::string dir_;
  std::string image_;
  std::string at_;  // the folder of the map
  std::string map_;
  std::vector<std::string> mounts_;
  std::vector<unsigned char> original_;
  std::vector<unsigned char> shifted_;
};

// An XFS that exchanges file ranges, its flag set in the superblock where mkfs.xfs is too old
// to set it.
class exchange_xfs : public staged_fs {
 protected:
  std::string make_file_system() override {
    if (!shell_failure("command -v xfs_db").empty()) {
      return "xfs_db is not installed";
    }
    if (std::string why = make_image("mkfs.xfs -q -f", 300); !why.empty()) {
      return why;
    }
    int status = 0;
    const std::string features =
        shell_output("xfs_db -c 'sb 0' -c 'print features_incompat' " + image_, status);
    if (status != 0 || features.find("0x") == std::string::npos) {
      return "xfs_db could not read the features: " + features;
    }
    const unsigned long bits = std::stoul(features.substr(features.find("0x")), nullptr, 16);
    if (const std::string failed =
            shell_failure("xfs_db -x -c 'sb 0' -c 'write -d features_incompat " +
                          std::to_string(bits | exchange_feature) + "' " + image_);
        !failed.empty()) {
      return "xfs_db could not set the exchange of ranges: " + failed;
    }
    if (const std::string failed = mount_at("mount -o loop " + image_, at_); !failed.empty()) {
      return "the kernel does not mount an XFS that exchanges ranges: " + failed;
    }
    return "";
  }
};

struct file_facts {
  struct stat info;
  std::string note;
  std::string acl;
};

file_facts facts_of(const std::string& path) {
  file_facts facts{};
  EXPECT_EQ(stat(path.c_str(), &facts.info), 0);
  for (auto [name, value] :
       {std::pair{"user.note", &facts.note}, std::pair{"system.posix_acl_access", &facts.acl}}) {
    char bytes[256];
    const ssize_t n = getxattr(path.c_str(), name, bytes, sizeof bytes);
    EXPECT_GT(n, 0) << name << ": " << std::strerror(errno);
    value->assign(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return facts;
}

TEST_F(exchange_xfs, the_swap_keeps_the_file_its_links_owner_attributes_and_holes) {
  ASSERT_EQ(link(map_.c_str(), (at_ + "/other-name.map").c_str()), 0);
  ASSERT_EQ(chown(map_.c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(map_.c_str(), 0640), 0);
  ASSERT_EQ(setxattr(map_.c_str(), "user.note", "kept", 4, 0), 0);
  // An access list as the kernel keeps it: version 2, then tag, permissions and id per entry:
  // the owner, user 42, the group, the mask and others.
  const std::uint32_t acl[] = {2,          1 | 6U << 16U, 0xffffffff, 2 | 4U << 16U,
                               42,         4 | 4U << 16U, 0xffffffff, 0x10 | 4U << 16U,
                               0xffffffff, 0x20,          0xffffffff};
  ASSERT_EQ(setxattr(map_.c_str(), "system.posix_acl_access", acl, sizeof acl, 0), 0)
      << std::strerror(errno);
  const file_facts before = facts_of(map_);

  const run_result result = run_tool(input, at_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, to_open + transposed);
  EXPECT_TRUE(same_bytes(read_file(map_), shifted_));
  const file_facts after = facts_of(map_);
  EXPECT_EQ(after.info.st_ino, before.info.st_ino);
  EXPECT_EQ(after.info.st_nlink, 2U);
  EXPECT_EQ(after.info.st_mode, before.info.st_mode);
  EXPECT_EQ(after.info.st_uid, 1234U);
  EXPECT_EQ(after.info.st_gid, 5678U);
  EXPECT_EQ(after.note, "kept");
  EXPECT_EQ(after.acl, before.acl);
  const int file = open(map_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_EQ(lseek(file, 0, SEEK_HOLE), hole_start);
  EXPECT_EQ(lseek(file, hole_start, SEEK_DATA), hole_start + hole_size);
  close(file);
}

// Every write, flush and ioctl of a run, one after another, kills it.
TEST_F(exchange_xfs, a_kill_at_any_write_flush_or_ioctl_leaves_the_map_whole) {
  if (!shell_failure("command -v strace").empty()) {
    GTEST_SKIP() << "strace is not installed";
  }
  for (const char* call : {"pwrite64", "fdatasync", "ioctl", "openat"}) {
    int kills = 0;
    for (int nth = 1; nth < 200; ++nth) {
      const std::string inject = std::string("strace -f -qq -o /dev/null -e trace=") + call +
                                 " -e inject=" + call +
                                 ":signal=SIGKILL:when=" + std::to_string(nth);
      int status = 0;
      const std::string output = shell_output(tool_command(inject), status);
      const bool shifted = whole(std::string("by a kill at ") + call + " " + std::to_string(nth));
      if (status == 0) {
        EXPECT_TRUE(shifted) << output;
        break;
      }
      // The shell's word for a command that the kill ended: anything else is strace failing.
      ASSERT_EQ(status, 128 + SIGKILL) << output;
      ++kills;
      if (shifted) {
        write_map();
      }
    }
    EXPECT_GT(kills, 0) << call << " was never called";
    write_map();
  }
}

TEST_F(exchange_xfs, kills_and_power_cuts_at_random_moments_leave_the_map_whole) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // How long a whole run takes here, from its answers to its end.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_tool(input, at_).status, 0);
  const auto run_time = std::chrono::steady_clock::now() - start;
  write_map();
  const auto moment = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(run_time) *
           std::uniform_real_distribution<double>(0.1, 1.1)(random);
  };
  int cut_off = 0;
  for (int round = 0; round < 60; ++round) {
    tool_run run = start_tool(at_);
    ASSERT_TRUE(send(run, input));
    std::this_thread::sleep_for(moment());
    kill(run.pid, SIGKILL);
    cut_off += finish(run) == killed_by(SIGKILL) ? 1 : 0;
    if (whole("by a kill at round " + std::to_string(round))) {
      write_map();
    }
  }
  EXPECT_GT(cut_off, 0);
  for (int round = 0; round < 15; ++round) {
    tool_run run = start_tool(at_);
    ASSERT_TRUE(send(run, input));
    std::this_thread::sleep_for(moment());
    const int folder = open(at_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::uint32_t flags = no_log_flush;
    ASSERT_EQ(ioctl(folder, xfs_going_down, &flags), 0) << std::strerror(errno);
    close(folder);
    const bool reported = finish(run) == 0;
    ASSERT_TRUE(unmount(at_));
    ASSERT_EQ(mount_image(), "");
    const bool shifted = whole("by a power cut at round " + std::to_string(round));
    EXPECT_TRUE(shifted || !reported) << "reported transposed, but lost at round " << round;
    if (shifted) {
      write_map();
    }
  }
}

TEST_F(exchange_xfs, a_full_disk_meets_the_copy_alone) {
  // The shift rewrites 2.5 MB of the map's blocks, which the copy must take anew.
  sweep_free_space(256, 4096, 640);
}

TEST_F(exchange_xfs, a_map_written_by_another_program_during_the_run_is_left_as_written) {
  expect_a_write_during_the_run_left_as_written();
}

// As on Linux before 6.13, which has no commit of ranges: its start is refused, and the swap
// looks at the map's times instead.
TEST_F(exchange_xfs, without_the_commit_a_map_written_during_the_run_is_left_as_written) {
  if (!shell_failure("command -v strace").empty()) {
    GTEST_SKIP() << "strace is not installed";
  }
  const long long nth = nth_ioctl({"_IOC(_IOC_READ, 0x58, 0x82, 0x58)", "XFS_IOC_START_COMMIT"});
  ASSERT_GT(nth, 0) << "the run started no commit";
  expect_a_write_during_the_run_left_as_written(
      "fdatasync,ioctl", "-e inject=ioctl:error=ENOTTY:when=" + std::to_string(nth));
}

TEST_F(exchange_xfs, a_folder_the_user_may_not_write_leaves_the_map_to_the_pass_in_place) {
  if (!shell_failure("command -v setpriv").empty()) {
    GTEST_SKIP() << "setpriv is not installed";
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chown(map_.c_str(), 65534, 65534), 0);
  int status = 0;
  const std::string output =
      shell_output(tool_command("setpriv --reuid=65534 --regid=65534 --clear-groups"), status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(same_bytes(read_file(map_), shifted_)) << output;
}

// An XFS as Debian 12 makes it, which clones but cannot exchange ranges: the copy is cloned
// back over the map.
class cloned_back_xfs : public staged_fs {
 protected:
  std::string make_file_system() override { return make_and_mount("mkfs.xfs -q -f", 300); }
};

// The copy needs new blocks for every record that it rewrites, a map with no hole none: a copy
// that finds too little room leaves the map to the pass in place, which the dropped copy's
// blocks must not mislead. Round after round, since XFS lets go of an unnamed file's blocks in
// the background some time after its close.
TEST_F(cloned_back_xfs, a_map_with_no_hole_is_shifted_at_1_mib_free) {
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(write_file(map_, original_));
    fill_all_but(1024);
    const run_result result = run_tool(input, at_);
    EXPECT_EQ(result.status, 0) << "round " << round << ": " << result.err;
    EXPECT_TRUE(whole("at round " + std::to_string(round)));
    // The last fill file is not there where the first left no room to make it.
    ASSERT_EQ(shell_failure("rm -f " + at_ + "/fill " + at_ + "/fill-rest"), "");
  }
}

// A small btrfs of mixed block groups, whose data and metadata share their room: the copy is
// cloned back over the map.
class cloned_back_btrfs : public staged_fs {
 protected:
  std::string make_file_system() override {
    return make_and_mount("mkfs.btrfs -q -f --mixed", 128);
  }
};

TEST_F(cloned_back_btrfs, a_mixed_btrfs_swept_across_its_edge_never_half_shifts_the_map) {
  sweep_free_space(1024, 5120, 128);
}

TEST_F(cloned_back_btrfs, a_map_written_by_another_program_during_the_run_is_left_as_written) {
  expect_a_write_during_the_run_left_as_written();
}

// A clone back that fails, its flush or the put back failing too, found by the number of the
// clone back among the run's ioctls: the map is put back, or read back and said to be as it
// is.
TEST_F(cloned_back_btrfs, a_failed_clone_back_leaves_the_map_as_the_run_says) {
  if (!shell_failure("command -v strace").empty()) {
    GTEST_SKIP() << "strace is not installed";
  }
  const long long nth = nth_ioctl({"FICLONERANGE"});
  ASSERT_GT(nth, 0) << "the run cloned nothing back";
  const auto ioctl_fails = [&](long long from, long long to, const char* error) {
    return "-e inject=ioctl:error=" + std::string(error) + ":when=" + std::to_string(from) + ".." +
           std::to_string(to) + " ";
  };
  const std::string fsync_fails = "-e inject=fsync:error=EIO:when=1 ";
  const std::string error = "\nError! Could not write map file; ";
  struct {
    std::string injected;
    bool shifted;
    std::string message;
  } const cases[] = {
      {ioctl_fails(nth, nth, "ENOSPC"), false, not_changed},
      {ioctl_fails(nth, nth + 1, "ENOSPC"), false, not_changed},
      {fsync_fails + ioctl_fails(nth + 1, nth + 1, "EIO"), true,
       error + "it was transposed whole, but may not be on the disk.\n"},
  };
  for (const auto& c : cases) {
    write_map();
    int status = 0;
    const std::string said =
        shell_output(tool_command("strace -f -qq -o /dev/null -e trace=ioctl,fsync " + c.injected) +
                         " 2>/dev/null",
                     status);
    EXPECT_EQ(status, 4) << c.injected;
    EXPECT_EQ(said, to_open + c.message) << c.injected;
    EXPECT_TRUE(same_bytes(read_file(map_), c.shifted ? shifted_ : original_)) << c.injected;
  }
}

// An overlay whose upper folder is on a small btrfs, which it does not show as btrfs.
class overlay_on_btrfs : public staged_fs {
 protected:
  std::string make_file_system() override {
    if (std::string why = make_image("mkfs.btrfs -q -f", 300); !why.empty()) {
      return why;
    }
    const std::string lower = at_;
    if (std::string failed = mount_at("mount -o loop " + image_, lower); !failed.empty()) {
      return failed;
    }
    at_ = dir_ + "/merged";
    if (!shell_failure("mkdir " + lower + "/lower " + lower + "/upper " + lower + "/work " + at_)
             .empty()) {
      return "could not make the overlay's folders";
    }
    return mount_at("mount -t overlay overlay -o lowerdir=" + lower + "/lower,upperdir=" + lower +
                        "/upper,workdir=" + lower + "/work",
                    at_);
  }
};

TEST_F(overlay_on_btrfs, a_nearly_full_overlay_never_half_shifts_the_map) {
  sweep_free_space(1024, 9216, 256);
}

}  // namespace
