// Runs that meet a failing disk: the Nth read, write, flush or close of the map fails.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/bpf_common.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/dialogue.h"
#include "app/map_open.h"
#include "platform/map_file.h"
#include "tests/failing_allocation.h"
#include "tests/faulty_map_file.h"
#include "tests/test_support.h"
#include "tools/map_builder.h"
#include "transpose/map_format.h"
#include "transpose/transpose.h"

namespace {

using bytes = std::vector<unsigned char>;

// How much of the map a failure leaves shifted: nothing, every byte before `shifted_until`,
// or all of it.
constexpr std::uint32_t wholly_shifted = UINT32_MAX;

struct fault_case {
  const char* name;
  fault_plan plan;
  std::uint32_t shifted_until;
  const char* message;
  std::string reason;            // after "maptranspose: room.map: ", " at byte N" where N is known
  std::string undo_reason = {};  // the undo's own failure on a second line, where it failed
};

const char* const read_unchanged = "\nError! Could not read map file; it was not changed.\n";
const char* const write_unchanged = "\nError! Could not write map file; it was not changed.\n";
const char* const write_partly =
    "\nError! Could not write map file; it may be partly transposed.\n";
const char* const write_whole =
    "\nError! Could not write map file; it was transposed whole, but may not be on the disk.\n";
const char* const open_failed = "\nError! Could not open map file.\n";

fault_plan failing(file_op which, int nth, int error, int times = 1) {
  return {.which = which, .nth = nth, .times = times, .fails_with = {file_fault::system, error}};
}

#ifndef _WIN32
// How many descriptors the process has open, among the first thousand.
int open_descriptors() {
  int open = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  }
  return open;
}
#endif

class failing_disk : public testing::Test {
 public:
  void SetUp() override {
#ifndef _WIN32
    sigprocmask(SIG_SETMASK, nullptr, &signals_before_);
    sigaction(SIGXFSZ, nullptr, &file_size_action_before_);
#endif
    dir_ = make_temp_dir();
    // The map is named relative to its folder, which may have a name too long for a map name.
    cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
#ifndef _WIN32
    // The run holds the stop signals and ignores SIGXFSZ for the rest of its process; this
    // process goes on.
    sigprocmask(SIG_SETMASK, &signals_before_, nullptr);
    sigaction(SIGXFSZ, &file_size_action_before_, nullptr);
#endif
    std::filesystem::current_path(cwd_);
    remove_temp_dir(dir_);
  }

  struct outcome {
    int status;
    std::string out;  // what the run wrote on standard output
    std::string err;  // and on standard error
    bytes after;      // the map's bytes afterwards
  };

  // Runs the open, pass and close of the map named `mapfile`, shifting it by (5, -3),
  // through a pass buffer of `buffer_size` bytes; `after` is left empty.
  static outcome run_named(const map_name& mapfile, std::size_t buffer_size = pass_buffer_size) {
    std::ostringstream console;
    std::ostringstream errors;
    std::streambuf* const saved_out = std::cout.rdbuf(console.rdbuf());
    std::streambuf* const saved_err = std::cerr.rdbuf(errors.rdbuf());
    std::vector<unsigned char> buffer(buffer_size);
#ifndef _WIN32
    const int open_before = open_descriptors();
#endif
    const int status = transpose_named_map(mapfile, 5, -3, faulty_map_file, buffer);
    std::cout.rdbuf(saved_out);
    std::cerr.rdbuf(saved_err);
#ifndef _WIN32
    EXPECT_EQ(open_descriptors(), open_before) << "every descriptor that the run opened is closed";
#endif
    return {status, console.str(), errors.str(), {}};
  }

  // The same on `image` as room.map, with the map's bytes afterwards.
  static outcome run(const bytes& image, std::size_t buffer_size = pass_buffer_size) {
    const std::string path = "room.map";
    EXPECT_TRUE(write_file(path, image));
    map_name mapfile{};
    std::copy(path.begin(), path.end(), mapfile.begin());
    outcome run_out = run_named(mapfile, buffer_size);
    run_out.after = read_file(path);
    return run_out;
  }

#ifndef _WIN32
  sigset_t signals_before_{};
  struct sigaction file_size_action_before_ {};
#endif
  std::string dir_;
  std::filesystem::path cwd_;
};

std::vector<map_point> points(std::size_t count) {
  std::vector<map_point> result(count);
  for (std::size_t i = 0; i < count; ++i) {
    result[i] = {static_cast<std::int32_t>(i * 3), -static_cast<std::int32_t>(i)};
  }
  return result;
}

// What the map must hold after a failure of `c`.
bytes expected_after(const fault_case& c, const bytes& image, const bytes& moved) {
  bytes expected = image;
  const std::size_t until = c.shifted_until == wholly_shifted ? moved.size() : c.shifted_until;
  std::copy(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(until), expected.begin());
  return expected;
}

void expect_outcome(const fault_case& c, const failing_disk::outcome& run_out, const bytes& image,
                    const bytes& moved) {
  EXPECT_EQ(run_out.status, 4);
  EXPECT_EQ(run_out.out, c.message);
  const std::string prefix = "maptranspose: room.map: ";
  EXPECT_EQ(run_out.err, prefix + c.reason + "\n" +
                             (c.undo_reason.empty() ? "" : prefix + c.undo_reason + "\n"));
  EXPECT_EQ(calls_of(file_op::close), 1) << "the map is closed once";
  EXPECT_TRUE(same_bytes(run_out.after, expected_after(c, image, moved)));
}

TEST_F(failing_disk, every_failure_is_reported_and_what_was_written_is_put_back) {
  // Enough walls for several transfers, so that one can fail with others on either side.
  const map_spec spec{{10, 20}, 2, points(10000), points(300), 0, true};
  const bytes image = build_map(spec);
  const bytes moved = build_map(shifted(spec, 5, -3));
  // Counts at 20, 102 and 320104; 4096 walls to a transfer from 104 on, sprites from 320106.
  const std::string io_error = ": " + system_error_text(EIO);
  const std::string no_space = ": " + system_error_text(ENOSPC);
  const fault_case cases[] = {
      {"a count's read", failing(file_op::read, 2, EIO), 0, read_unchanged,
       "could not read at byte 102" + io_error},
      {"the header point's read", failing(file_op::read, 4, EIO), 0, read_unchanged,
       "could not read at byte 4" + io_error},
      {"the first write", failing(file_op::write, 1, ENOSPC), 0, write_unchanged,
       "could not write at byte 4" + no_space},
      {"a write amid the walls", failing(file_op::write, 3, ENOSPC), 0, write_unchanged,
       "could not write at byte 131176" + no_space},
      {"a read amid the walls", failing(file_op::read, 6, EIO), 0, read_unchanged,
       "could not read at byte 131176" + io_error},
      {"the sprites' write", failing(file_op::write, 5, EIO), 0, write_unchanged,
       "could not write at byte 320106" + io_error},
      {"the flush", failing(file_op::sync, 1, EIO), 0, write_unchanged,
       "could not flush it to disk" + io_error},
      {"the reservation of room", failing(file_op::reserve, 2, ENOSPC), 0, write_unchanged,
       "could not reserve room for the writes at byte 104" + no_space},
      // The put-back of the failed chunk fails, which is found as it was, and so does the
      // undo's first write, the header point's: what it has not put back stays shifted.
      {"a write amid the walls and every write after it", failing(file_op::write, 3, EIO, 100),
       131176, write_partly, "could not write at byte 131176" + io_error,
       "could not put it back as it was: could not write at byte 4" + io_error},
      {"the flush and the undo's flush", failing(file_op::sync, 1, EIO, 2), 0, write_partly,
       "could not flush it to disk" + io_error,
       "could not put it back as it was: could not flush it to disk" + io_error},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    plan_fault(c.plan);
    expect_outcome(c, run(image), image, moved);
  }
}

// A map small enough that each wall goes out in a write of its own: a failure at each write,
// whole or partway, whatever the failed write says it put out, and a failure at each write
// with the undo failing too. The failed write's chunk goes back whole, so every undo that
// works leaves the map as it was.
TEST_F(failing_disk, a_failure_at_each_write_of_a_small_map_is_undone) {
  const map_spec room = patterned_room();
  const bytes image = build_map(room);
  const bytes moved = build_map(shifted(room, 5, -3));
  // The header point at 4, the walls at 64, 96, 128 and 160, the sprite at 194.
  const std::uint32_t write_pos[] = {4, 64, 96, 128, 160, 194};
  const std::uint32_t write_size[] = {point_size,       wall_record_size, wall_record_size,
                                      wall_record_size, wall_record_size, sprite_record_size};
  const std::string no_space = ": " + system_error_text(ENOSPC);
  for (int nth = 1; nth <= 6; ++nth) {
    const std::uint32_t pos = write_pos[nth - 1];
    const std::uint32_t half = pos + write_size[nth - 1] / 2;
    const auto at = [&](std::uint32_t byte) {
      return "could not write at byte " + std::to_string(byte) + no_space;
    };
    const auto partway = [&](failed_write puts_out, int times) {
      fault_plan plan = failing(file_op::write, nth, ENOSPC, times);
      plan.puts_out = puts_out;
      return plan;
    };
    // Where the undo fails too, the failed write's chunk is read back, and found as it was
    // where nothing went out or the put-back put back what went out: the undo goes on, and
    // fails at its own first write, the header point's, unless there is nothing else to put
    // back. Then all that went before the failed write stays shifted.
    const bool first = nth == 1;
    const char* const undo_message = first ? write_unchanged : write_partly;
    const auto undo_fails_at = [&](std::uint32_t byte) {
      return first ? "" : "could not put it back as it was: " + at(byte);
    };
    const fault_case cases[] = {
        {"the write fails", failing(file_op::write, nth, ENOSPC), 0, write_unchanged, at(pos)},
        // The reason names the first byte that the write says it did not put out.
        {"the write fails halfway and says so", partway(failed_write::half_told, 1), 0,
         write_unchanged, at(half)},
        {"the write fails halfway and says that nothing went out",
         partway(failed_write::half_untold, 1), 0, write_unchanged, at(pos)},
        {"the undo fails too", failing(file_op::write, nth, ENOSPC, 100), first ? 0 : pos,
         undo_message, at(pos), undo_fails_at(header_point_pos)},
        // The undo's writes put out half of their bytes too: the header point's X goes back,
        // and is shifted again by the put-back of that write.
        {"the write fails halfway and the undo fails too", partway(failed_write::half_told, 100),
         first ? 0 : pos, undo_message, at(half), undo_fails_at(header_point_pos + point_size / 2)},
        // The failed write went out whole, and nothing after it: the file reads back shifted
        // up to its end, and whole where it was the last.
        {"the write goes out whole, saying it failed, and nothing after it",
         partway(failed_write::all_first, 100),
         nth == 6 ? wholly_shifted : pos + write_size[nth - 1],
         nth == 6 ? write_whole : write_partly, at(pos),
         "could not put it back as it was: " + at(header_point_pos)},
    };
    std::vector<fault_case> all(std::begin(cases), std::end(cases));
    if (nth <= 2) {
      // The failed write and its put-back put out nothing; the undo's first write, the
      // header point's, goes out whole, saying it failed, and its own put-back puts out
      // nothing: the file reads back as it was, and goes to the disk so.
      all.push_back({"the undo's write goes out whole, saying it failed",
                     partway(failed_write::all_third, 100), 0, write_unchanged, at(pos)});
    }
    for (const fault_case& c : all) {
      SCOPED_TRACE(std::string(c.name) + " at write " + std::to_string(nth));
      plan_fault(c.plan);
      expect_outcome(c, run(image, smallest_pass_buffer), image, moved);
      EXPECT_EQ(calls_of(file_op::sync), c.message == write_unchanged ? 1 : 0)
          << "an undo that works is flushed, and only once";
    }
  }
}

// Renames other.map, a map of its own, over room.map while the pass is under way.
void replace_room_map() {
  std::filesystem::rename("other.map", "room.map");
}

// The open, the lock and the looks at the name: each case's run, what it says and does.
TEST_F(failing_disk, the_open_the_lock_and_the_name_say_what_happened) {
  const map_spec room = patterned_room();
  const std::string report = "Transposed file with 1 sectors, 4 walls & 1 sprites";
  const std::string reason_prefix = "maptranspose: room.map: ";
  struct open_case {
    const char* name;
    fault_plan plan;
    int status;
    std::string out;
    std::string err;
    int opens;
    bool shifted;
  };
  const open_case cases[] = {
      // Once: the name is opened again, and that file is shifted; the first file is closed
      // before the second opens.
      {"a name given to another file once it is locked",
       {.which = file_op::still_named, .fails_with = {file_fault::replaced, 0}},
       0,
       report,
       "",
       2,
       true},
      {"a name given to another file between the look and the open",
       {.which = file_op::open, .fails_with = {file_fault::replaced, 0}},
       0,
       report,
       "",
       2,
       true},
      // Every time: the run gives up after a few rounds, with nothing written.
      {"a name given to another file every time",
       {.which = file_op::still_named, .times = 100, .fails_with = {file_fault::replaced, 0}},
       1,
       open_failed,
       reason_prefix + "replaced while it was opened\n",
       3,
       false},
      // After the pass: the file that bears the name was not changed, and no report says so.
      {"a name given to another file during the pass",
       {.which = file_op::still_named, .nth = 2, .fails_with = {file_fault::replaced, 0}},
       4,
       write_unchanged,
       reason_prefix + "replaced during the run; the shift went into the file it replaced\n",
       1,
       true},
      // A file system that cannot lock: the run goes on without the lock and says so.
      {"a file system that cannot lock",
       {.which = file_op::lock, .fails_with = {file_fault::cannot_lock, EOPNOTSUPP}},
       0,
       report,
       reason_prefix + "cannot be locked: " + system_error_text(EOPNOTSUPP) +
           "; going on without a lock\n",
       1,
       true},
      // Any other failure of the lock: the map is not opened.
      {"a lock that fails", failing(file_op::lock, 1, EIO), 1, open_failed,
       reason_prefix + "could not lock it: " + system_error_text(EIO) + "\n", 1, false},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.name);
    plan_fault(c.plan);
    const outcome run_out = run(build_map(room));
    EXPECT_EQ(run_out.status, c.status);
    EXPECT_EQ(run_out.out, c.out);
    EXPECT_EQ(run_out.err, c.err);
    EXPECT_EQ(calls_of(file_op::open), c.opens);
    EXPECT_EQ(calls_of(file_op::close), calls_of(file_op::open) - (c.plan.which == file_op::open))
        << "every file opened is closed";
    EXPECT_TRUE(same_bytes(run_out.after, build_map(c.shifted ? shifted(room, 5, -3) : room)));
  }
}

#ifdef _WIN32
constexpr int folder_not_found = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr int folder_not_found = ENOENT;
#endif

void rename_maps_folder() {
  std::filesystem::rename("maps", "moved");
}

void replace_map_in_folder() {
  std::filesystem::rename("other.map", "maps/room.map");
}

// The map deleted and a new file made at its name, which takes the map's number where the
// system gives the number to a new file as soon as it is free: new files are made until one
// has it, or until the file system has surely passed it by.
void remake_map_in_folder() {
  struct stat map {};
  ASSERT_EQ(stat("maps/room.map", &map), 0);
  std::filesystem::remove("maps/room.map");
  std::vector<std::string> made;
  for (int i = 0; i < 10000; ++i) {
    made.push_back("maps/new" + std::to_string(i));
    ASSERT_TRUE(write_file(made.back(), {}));
    struct stat fresh {};
    ASSERT_EQ(stat(made.back().c_str(), &fresh), 0);
    if (fresh.st_ino == map.st_ino) {
      break;
    }
  }
  std::filesystem::rename(made.back(), "maps/room.map");
  made.pop_back();
  for (const std::string& name : made) {
    std::filesystem::remove(name);
  }
  std::filesystem::copy_file("other.map", "maps/room.map",
                             std::filesystem::copy_options::overwrite_existing);
}

#ifdef __linux__
// Whether the process may pass over the permissions of files, as root may: the capabilities
// that let it, in the effective set of this, the test's only thread.
void pass_over_permissions(bool may) {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, 2> caps{};
  if (syscall(SYS_capget, &head, caps.data()) != 0) {
    return;
  }
  constexpr std::uint32_t override_bits = 1U << CAP_DAC_OVERRIDE | 1U << CAP_DAC_READ_SEARCH;
  caps[0].effective = may ? caps[0].effective | (caps[0].permitted & override_bits)
                          : caps[0].effective & ~override_bits;
  (void)syscall(SYS_capset, &head, caps.data());
}
#endif

void lock_maps_folder() {
#ifndef _WIN32
  ASSERT_EQ(chmod("maps", 0), 0);
#endif
#ifdef __linux__
  pass_over_permissions(false);
#endif
}

// After a whole and flushed pass, every end says what became of the file that bears the
// name: shifted, whatever the close answers or the name's look could not tell, and not
// changed only where another file has the name now, even one that took it during the close.
TEST_F(failing_disk, a_whole_pass_says_what_became_of_the_file_that_bears_the_name) {
  const map_spec room = patterned_room();
  const map_spec other = shifted(room, 100, 200);
  const std::string report = "Transposed file with 1 sectors, 4 walls & 1 sprites";
  const std::string prefix = "maptranspose: maps/room.map: ";
  const std::string unlooked = prefix + "transposed, but its name could not be looked at again: ";
  struct end_case {
    const char* name;
    fault_plan plan;
    int status;
    std::string out;
    std::string err;
    const char* bearer;  // the file that has the name afterwards
    map_spec bears;      // what it holds
    bool posix_only;
  };
  // The name is looked at for the second time once the pass is over and the map closed.
  const auto before_last_look = [](void (*before)()) {
    return fault_plan{.which = file_op::still_named, .nth = 2, .before = before};
  };
  const end_case cases[] = {
      {"a close that fails", failing(file_op::close, 1, EIO), 0, report, "", "maps/room.map",
       shifted(room, 5, -3), false},
      {"the look failing", failing(file_op::still_named, 2, EIO), 0, report,
       unlooked + system_error_text(EIO) + "\n", "maps/room.map", shifted(room, 5, -3), false},
      {"the name's folder renamed", before_last_look(rename_maps_folder), 0, report,
       unlooked + system_error_text(folder_not_found) + "\n", "moved/room.map",
       shifted(room, 5, -3), false},
      {"the name's folder made unreadable", before_last_look(lock_maps_folder), 0, report,
       unlooked + system_error_text(EACCES) + "\n", "maps/room.map", shifted(room, 5, -3), true},
      {"the name given to another file during the close",
       {.which = file_op::close, .before = replace_map_in_folder},
       4,
       write_unchanged,
       prefix + "replaced during the run; the shift went into the file it replaced\n",
       "maps/room.map",
       other,
       true},
      {"the map deleted and a new file made at the name after the close",
       before_last_look(remake_map_in_folder), 4, write_unchanged,
       prefix + "replaced during the run; the shift went into the file it replaced\n",
       "maps/room.map", other, true},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Permissions are not the system's own under Wine, and the open map lacks delete
    // sharing, so no file can be renamed over it.
    if (c.posix_only) {
      continue;
    }
#elif !defined(__linux__)
    // Root passes over permissions, and only Linux lets the test give that up for a while.
    if (c.plan.before == lock_maps_folder && geteuid() == 0) {
      continue;
    }
#endif
    std::filesystem::create_directory("maps");
    ASSERT_TRUE(write_file("maps/room.map", build_map(room)));
    ASSERT_TRUE(write_file("other.map", build_map(other)));
    map_name mapfile{};
    std::copy_n("maps/room.map", 13, mapfile.begin());
    plan_fault(c.plan);
    const outcome run_out = run_named(mapfile);
#ifdef __linux__
    pass_over_permissions(true);
#endif
    std::error_code ignored;
    std::filesystem::permissions("maps", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    EXPECT_EQ(run_out.status, c.status);
    EXPECT_EQ(run_out.out, c.out);
    EXPECT_EQ(run_out.err, c.err);
    EXPECT_TRUE(same_bytes(read_file(c.bearer), build_map(c.bears)));
    std::filesystem::remove_all("maps");
    std::filesystem::remove_all("moved");
  }
}

TEST_F(failing_disk, a_map_renamed_over_during_the_pass_is_left_as_it_was) {
#ifdef _WIN32
  GTEST_SKIP() << "the open map lacks delete sharing, so no file can be renamed over it";
#endif
  const map_spec room = patterned_room();
  const map_spec other = shifted(room, 100, 200);
  ASSERT_TRUE(write_file("other.map", build_map(other)));
  // The header point's write is the first, the walls' the second.
  plan_fault({.which = file_op::write, .nth = 2, .before = replace_room_map});
  const outcome run_out = run(build_map(room));
  EXPECT_EQ(run_out.status, 4);
  EXPECT_EQ(run_out.out, write_unchanged);
  EXPECT_EQ(run_out.err,
            "maptranspose: room.map: replaced during the run; the shift went into the file it "
            "replaced\n");
  EXPECT_TRUE(same_bytes(run_out.after, build_map(other)));
}

#ifdef __linux__
// Makes every lseek to SEEK_DATA in this process fail with ENXIO, as if no data followed.
bool fail_seeks_for_data() {
  std::array<sock_filter, 6> filter{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_lseek, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low_word_of(offsetof(seccomp_data, args[2]))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SEEK_DATA, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENXIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

// A failed pass gives back what it reserved in a sparse map, where the system tells its holes
// by SEEK_HOLE and SEEK_DATA alone (tmpfs): a SEEK_DATA that says no data follows a hole,
// though some does, must not have that data punched out.
TEST_F(failing_disk, a_give_back_told_no_data_follows_a_hole_keeps_the_data_after_it) {
#if !defined(__linux__) || !defined(MAPTRANSPOSE_HAVE_LINUX_EXTENTS)
  GTEST_SKIP() << "built without the reservation of disk space, so nothing is given back";
#else
  std::string folder = "/dev/shm/maptranspose-XXXXXX";
  struct statfs shm {};
  if (statfs("/dev/shm", &shm) != 0 || static_cast<std::uint32_t>(shm.f_type) != 0x01021994U ||
      mkdtemp(folder.data()) == nullptr) {
    GTEST_SKIP() << "no tmpfs at /dev/shm to keep the map in";
  }
  const std::string path = folder + "/room.map";
  // 4000 walls from byte 104 on; the 16 KiB from 32768 on are a hole, with walls after it.
  const map_spec spec{{10, 20}, 2, points(4000), points(10), 0, true};
  bytes image = build_map(spec);
  std::fill_n(image.begin() + 32768, 16384, 0);
  ASSERT_TRUE(write_file(path, image));
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 32768, 16384), 0);
  close(fd);
  map_name mapfile{};
  std::copy(path.begin(), path.end(), mapfile.begin());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!fail_seeks_for_data()) {
      std::_Exit(100);
    }
    // The first write fails, so that the pass gives back what it reserved.
    plan_fault(failing(file_op::write, 1, ENOSPC));
    std::_Exit(run_named(mapfile).status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const bytes after = read_file(path);
  std::filesystem::remove_all(folder);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 100) {
    GTEST_SKIP() << "the system takes no seccomp filter here";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "status " << status;
  EXPECT_TRUE(same_bytes(after, image));
#endif
}

TEST_F(failing_disk, an_empty_name_has_a_reason_of_its_own) {
  plan_fault({});
  const outcome run_out = run_named({});
  EXPECT_EQ(run_out.status, 1);
  EXPECT_EQ(run_out.out, open_failed);
  EXPECT_EQ(run_out.err, "maptranspose: the name is empty\n");
  EXPECT_EQ(calls_of(file_op::open), 0);
}

// Standard output or error caught in storage of its own, so that catching it takes no memory.
class fixed_capture : public std::streambuf {
 public:
  fixed_capture() { setp(storage_.data(), storage_.data() + storage_.size()); }
  std::string text() const { return {pbase(), pptr()}; }

 private:
  std::array<char, 4096> storage_{};
};

// With every allocation failing from the open on, each failure still tells one story:
// its message, its reason and its status.
TEST_F(failing_disk, failures_take_no_memory_to_report) {
  const map_spec room = patterned_room();
  bytes damaged = build_map(room);
  damaged.resize(damaged.size() - 1);  // the sprite record runs past the end
  struct memory_case {
    const char* name;
    bytes image;
    fault_plan plan;
    int status;
    const char* message;
    std::string reason;
  };
  const memory_case cases[] = {
      {"a damaged map",
       damaged,
       {},
       3,
       "\nError! Map file is damaged or truncated; it was not changed.\n",
       "the sprite count at byte 192 is 1, so its records end at byte 238, past the end of the "
       "file, which is 237 bytes long"},
      {"a failed write", build_map(room), failing(file_op::write, 2, EIO), 4, write_unchanged,
       "could not write at byte 64: " + system_error_text(EIO)},
      {"a failed lock", build_map(room), failing(file_op::lock, 1, EIO), 1, open_failed,
       "could not lock it: " + system_error_text(EIO)},
      {"a failed write and undo", build_map(room), failing(file_op::write, 2, EIO, 100), 4,
       "\nError! Could not write map file; it may be partly transposed.\n",
       "could not write at byte 64: " + system_error_text(EIO) +
           "\nmaptranspose: room.map: could not put it back as it was: could not write at byte "
           "4: " +
           system_error_text(EIO)},
      {"a name that cannot be looked at again", build_map(room),
       failing(file_op::still_named, 2, EIO), 0,
       "Transposed file with 1 sectors, 4 walls & 1 sprites",
       "transposed, but its name could not be looked at again: " + system_error_text(EIO)},
      {"a name given to another file during the pass",
       build_map(room),
       {.which = file_op::still_named, .nth = 2, .fails_with = {file_fault::replaced, 0}},
       4,
       write_unchanged,
       "replaced during the run; the shift went into the file it replaced"},
  };
  for (const memory_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file("room.map", c.image));
    map_name mapfile{};
    std::copy_n("room.map", 8, mapfile.begin());
    plan_fault(c.plan);
    fixed_capture console;
    fixed_capture errors;
    std::streambuf* const saved_out = std::cout.rdbuf(&console);
    std::streambuf* const saved_err = std::cerr.rdbuf(&errors);
    std::vector<unsigned char> buffer(pass_buffer_size);
    int status = -1;
    bool ran_out = false;
    make_allocations_fail(true);
    try {
      status = transpose_named_map(mapfile, 5, -3, faulty_map_file, buffer);
    } catch (const std::bad_alloc&) {
      ran_out = true;
    }
    make_allocations_fail(false);
    std::cout.rdbuf(saved_out);
    std::cerr.rdbuf(saved_err);
    EXPECT_FALSE(ran_out) << "an allocation was made on the way";
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(console.text(), c.message);
    EXPECT_EQ(errors.text(), "maptranspose: room.map: " + c.reason + "\n");
  }
}

#ifdef _WIN32
// A system text, translated ones above all, can take more bytes than a reason keeps for it.
TEST(system_error_text, a_text_longer_than_its_storage_is_cut_rather_than_lost) {
  const std::string whole = system_error_text(folder_not_found);
  std::array<char, 12> storage{};
  ASSERT_GT(whole.size(), storage.size());
  EXPECT_EQ(system_error_text(folder_not_found, storage), whole.substr(0, storage.size()));
}
#endif

}  // namespace
