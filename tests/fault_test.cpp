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
#include "tests/faulty_map_file.h"
#include "tests/test_support.h"

namespace {

using bytes = std::vector<unsigned char>;

// How much of the map a failure leaves shifted.
enum class outcome {
  untouched,       // it came before the first write
  shifted_before,  // every byte before the failed transfer, and nothing from it on
  wholly_shifted,  // every point was written; the flush or the close failed
};

struct fault_case {
  const char* name;
  file_op which;
  int nth;
  int error;
  outcome left;
  const char* message;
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

  // Runs the open, pass and close on `image` as room.map and returns the status; `out`
  // receives what the run wrote and `after` the file's bytes afterwards.
  static int run(const bytes& image, std::string& out, bytes& after) {
    const std::string path = "room.map";
    EXPECT_TRUE(write_file(path, image));
    std::fill(mapfile.begin(), mapfile.end(), '\0');
    std::copy(path.begin(), path.end(), mapfile.begin());
    std::ostringstream console;
    std::streambuf* const saved = std::cout.rdbuf(console.rdbuf());
    const int status = transpose_named_map(5, -3, faulty_map_file);
    std::cout.rdbuf(saved);
    out = console.str();
    after = read_file(path);
    return status;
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
  const fault_case cases[] = {
      {"a count's read", file_op::read, 2, EIO, outcome::untouched, read_unchanged},
      {"the header point's read", file_op::read, 4, EIO, outcome::untouched, read_unchanged},
      {"the first write", file_op::write, 1, ENOSPC, outcome::untouched, write_unchanged},
      {"a write amid the walls", file_op::write, 3, ENOSPC, outcome::shifted_before, write_partly},
      {"a read amid the walls", file_op::read, 6, EIO, outcome::shifted_before, read_partly},
      {"the sprites' write", file_op::write, 5, EIO, outcome::shifted_before, write_partly},
      {"the flush", file_op::sync, 1, EIO, outcome::wholly_shifted, write_partly},
      {"the close", file_op::close, 1, EIO, outcome::wholly_shifted, write_partly},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    plan_fault({.which = c.which, .nth = c.nth, .fails_with = {file_fault::system, c.error}});
    std::string out;
    bytes after;
    EXPECT_EQ(run(image, out, after), 4);
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(calls_of(file_op::close), 1) << "the map is closed once";
    ASSERT_EQ(after.size(), image.size());
    bytes expected = image;
    if (c.left == outcome::wholly_shifted) {
      expected = moved;
    } else if (c.left == outcome::shifted_before) {
      ASSERT_GT(struck_at(), 100U) << "the failure came amid the records";
      std::copy(moved.begin(), moved.begin() + struck_at(), expected.begin());
    }
    EXPECT_TRUE(same_bytes(after, expected));
  }
}

}  // namespace
