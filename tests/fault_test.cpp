// Runs that meet a failing disk: the Nth read, write, flush or close of the map fails.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialogue.h"
#include "platform/map_file.h"
#include "tests/faulty_map_file.h"
#include "tests/test_support.h"
#include "transpose/transpose.h"

namespace {

using bytes = std::vector<unsigned char>;

// How much of the map a failure leaves shifted.
enum class left_shifted {
  untouched,       // it came before the first write
  shifted_before,  // every byte before the failed transfer, and nothing from it on
  wholly_shifted,  // every point was written; the flush or the close failed
};

struct fault_case {
  const char* name;
  file_op which;
  int nth;
  int error;
  left_shifted left;
  const char* message;
  std::string reason;  // after "maptranspose: room.map: ", " at byte N" where N is known
};

class failing_disk : public testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    sigprocmask(SIG_SETMASK, nullptr, &signals_before_);
    sigaction(SIGXFSZ, nullptr, &file_size_action_before_);
#endif
    dir_ = make_temp_dir();
    // The map is named relative to its folder, which may have a name too long for mapfile.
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

  // Runs the open, pass and close on `image` as room.map, shifting it by (5, -3).
  static outcome run(const bytes& image) {
    const std::string path = "room.map";
    EXPECT_TRUE(write_file(path, image));
    std::fill(mapfile.begin(), mapfile.end(), '\0');
    std::copy(path.begin(), path.end(), mapfile.begin());
    std::ostringstream console;
    std::ostringstream errors;
    std::streambuf* const saved_out = std::cout.rdbuf(console.rdbuf());
    std::streambuf* const saved_err = std::cerr.rdbuf(errors.rdbuf());
    std::vector<unsigned char> buffer(pass_buffer_size);
    const int status = transpose_named_map(5, -3, faulty_map_file, buffer);
    std::cout.rdbuf(saved_out);
    std::cerr.rdbuf(saved_err);
    return {status, console.str(), errors.str(), read_file(path)};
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

TEST_F(failing_disk, every_failure_is_reported_and_nothing_after_it_is_written) {
  // Enough walls for several transfers, so that one can fail with others on either side.
  const map_spec spec{{10, 20}, 2, points(10000), points(300), 0, true};
  const bytes image = build_map(spec);
  const bytes moved = build_map(shifted(spec, 5, -3));
  const char* const read_unchanged = "\nError! Could not read map file; it was not changed.\n";
  const char* const write_unchanged = "\nError! Could not write map file; it was not changed.\n";
  const char* const read_partly =
      "\nError! Could not read map file; it may be partly transposed.\n";
  const char* const write_partly =
      "\nError! Could not write map file; it may be partly transposed.\n";
  // Counts at 20, 102 and 320104; 4096 walls to a transfer from 104 on, sprites from 320106.
  const std::string io_error = ": " + system_error_text(EIO);
  const std::string no_space = ": " + system_error_text(ENOSPC);
  const fault_case cases[] = {
      {"a count's read", file_op::read, 2, EIO, left_shifted::untouched, read_unchanged,
       "could not read at byte 102" + io_error},
      {"the header point's read", file_op::read, 4, EIO, left_shifted::untouched, read_unchanged,
       "could not read at byte 4" + io_error},
      {"the first write", file_op::write, 1, ENOSPC, left_shifted::untouched, write_unchanged,
       "could not write at byte 4" + no_space},
      {"a write amid the walls", file_op::write, 3, ENOSPC, left_shifted::shifted_before,
       write_partly, "could not write at byte 131176" + no_space},
      {"a read amid the walls", file_op::read, 6, EIO, left_shifted::shifted_before, read_partly,
       "could not read at byte 131176" + io_error},
      {"the sprites' write", file_op::write, 5, EIO, left_shifted::shifted_before, write_partly,
       "could not write at byte 320106" + io_error},
      {"the flush", file_op::sync, 1, EIO, left_shifted::wholly_shifted, write_partly,
       "could not flush it to disk" + io_error},
      {"the close", file_op::close, 1, EIO, left_shifted::wholly_shifted, write_partly,
       "could not close it" + io_error},
      {"the reservation of room", file_op::reserve, 2, ENOSPC, left_shifted::untouched,
       write_unchanged, "could not reserve room for the writes at byte 104" + no_space},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    plan_fault({.which = c.which, .nth = c.nth, .fails_with = {file_fault::system, c.error}});
    const outcome run_out = run(image);
    const bytes& after = run_out.after;
    EXPECT_EQ(run_out.status, 4);
    EXPECT_EQ(run_out.out, c.message);
    EXPECT_EQ(run_out.err, "maptranspose: room.map: " + c.reason + "\n");
    EXPECT_EQ(calls_of(file_op::close), 1) << "the map is closed once";
    ASSERT_EQ(after.size(), image.size());
    bytes expected = image;
    if (c.left == left_shifted::wholly_shifted) {
      expected = moved;
    } else if (c.left == left_shifted::shifted_before) {
      ASSERT_GT(struck_at(), 100U) << "the failure came amid the records";
      std::copy(moved.begin(), moved.begin() + struck_at(), expected.begin());
    }
    EXPECT_TRUE(same_bytes(after, expected));
  }
}

TEST_F(failing_disk, a_name_given_to_another_file_is_opened_again) {
  const map_spec room = patterned_room();
  // Once: the name is opened again, and that file is shifted.
  plan_fault({.which = file_op::still_named, .fails_with = {file_fault::replaced, 0}});
  outcome again = run(build_map(room));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(calls_of(file_op::open), 2);
  EXPECT_EQ(calls_of(file_op::close), 2) << "the first file is closed before the second opens";
  EXPECT_TRUE(same_bytes(again.after, build_map(shifted(room, 5, -3))));

  // Every time: the run gives up after a few rounds, with nothing written.
  plan_fault(
      {.which = file_op::still_named, .times = 100, .fails_with = {file_fault::replaced, 0}});
  const outcome given_up = run(build_map(room));
  EXPECT_EQ(given_up.status, 1);
  EXPECT_EQ(given_up.out, "\nError! Could not open map file.\n");
  EXPECT_EQ(given_up.err, "maptranspose: room.map: replaced while it was opened\n");
  EXPECT_EQ(calls_of(file_op::open), 3);
  EXPECT_EQ(calls_of(file_op::close), 3);
  EXPECT_TRUE(same_bytes(given_up.after, build_map(room)));
}

TEST_F(failing_disk, a_lock_that_fails_says_why) {
  const map_spec room = patterned_room();
  const std::string unsupported = system_error_text(EOPNOTSUPP);
  // A file system that cannot lock: the run goes on without the lock and says so.
  plan_fault({.which = file_op::lock, .fails_with = {file_fault::cannot_lock, EOPNOTSUPP}});
  const outcome unlocked = run(build_map(room));
  EXPECT_EQ(unlocked.status, 0);
  EXPECT_EQ(unlocked.out, "Transposed file with 1 sectors, 4 walls & 1 sprites");
  EXPECT_EQ(unlocked.err, "maptranspose: room.map: cannot be locked: " + unsupported +
                              "; going on without a lock\n");
  EXPECT_TRUE(same_bytes(unlocked.after, build_map(shifted(room, 5, -3))));

  // Any other failure: the map is not opened.
  plan_fault({.which = file_op::lock, .fails_with = {file_fault::system, EIO}});
  const outcome refused = run(build_map(room));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "\nError! Could not open map file.\n");
  EXPECT_EQ(refused.err,
            "maptranspose: room.map: could not lock it: " + system_error_text(EIO) + "\n");
  EXPECT_TRUE(same_bytes(refused.after, build_map(room)));
}

}  // namespace
