// Tests of the pass through a staged copy, with a copy and a swap that stand in for the
// platform's and fail on cue.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/map_file.h"
#include "platform/map_stage.h"
#include "tests/failing_allocation.h"
#include "tests/faulty_map_file.h"
#include "tests/test_support.h"
#include "tools/map_builder.h"
#include "transpose/staged_pass.h"
#include "transpose/transpose.h"

namespace {

// One value is acted on when the copy is made: refused, in copy_of. The others let the copy be
// made and take effect in swap_copy.
enum class swap_outcome {
  refused,
  swapped,
  put_back,
  left_half,
  left_whole,
  changed,
  exchanged_unflushed
};

// What the stand-ins do: where the copy lives, and how the swap ends.
std::string copy_path;
swap_outcome outcome = swap_outcome::swapped;

// Works through platform_map_file and not the faulty operations, so a planned fault strikes the
// pass itself and not the making of its copy. On success stage.file is an open descriptor that
// drop_copy closes.
file_status copy_of(int file, const char* /*name*/, map_stage& stage) {
  // Refuses before anything is read or opened, so stage is left as it came. The pass is then
  // expected to shift the map in place and still end as done.
  if (outcome == swap_outcome::refused) {
    return {file_fault::cannot_stage, ENOTSUP};
  }
  std::uint64_t size = 0;
  std::vector<unsigned char> bytes;
  if (!platform_map_file.size(file, size).ok()) {
    return {file_fault::cannot_stage, EIO};
  }
  bytes.resize(size);
  if (!platform_map_file.read_at(file, 0, bytes.data(), bytes.size()).ok() ||
      !write_file(copy_path, bytes) ||
      !platform_map_file.open(copy_path.c_str(), stage.file).ok()) {
    return {file_fault::cannot_stage, EIO};
  }
  return file_ok;
}

// Writes the first `size` bytes of the copy over the map.
bool copy_over(int file, const map_stage& stage, std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::size_t written = 0;
  // The read comes first and && stops at its failure, so a copy that cannot be read leaves the map
  // untouched.
  return platform_map_file.read_at(stage.file, 0, bytes.data(), size).ok() &&
         platform_map_file.write_at(file, 0, bytes.data(), size, written).ok();
}

// Trades the whole of the map's bytes with the copy's, as an exchange does.
bool trade_with(int file, const map_stage& stage, std::size_t size) {
  std::vector<unsigned char> map_bytes(size);
  std::size_t written = 0;
  // The map's bytes must be in memory before copy_over replaces them; read afterwards, they would
  // be the copy's own, and the old map would be lost from both files.
  return platform_map_file.read_at(file, 0, map_bytes.data(), size).ok() &&
         copy_over(file, stage, size) &&
         platform_map_file.write_at(stage.file, 0, map_bytes.data(), size, written).ok();
}

// Besides its status, a swap reports through stage: left_changed and left_shifted say what state
// the map was left in, and put_back why it could not be restored. The size is the copy's, which
// was made as long as the map.
file_status swap_copy(int file, map_stage& stage) {
  std::uint64_t size = 0;
  EXPECT_TRUE(platform_map_file.size(stage.file, size).ok());
  switch (outcome) {
    case swap_outcome::swapped:
      return copy_over(file, stage, size) ? file_ok : file_status{file_fault::system, EIO};
    // Only the first half of the shifted bytes reaches the map, so it is neither the old map nor
    // the new one, and the failed put_back says it stayed so.
    case swap_outcome::left_half:
      EXPECT_TRUE(copy_over(file, stage, size / 2));
      stage.left_changed = true;
      stage.put_back = {file_fault::system, ENOSPC};
      return {file_fault::system, ENOSPC};
    // Here too putting back fails, but every byte of the copy has landed; left_shifted is what
    // tells this from the half-written map.
    case swap_outcome::left_whole:
      EXPECT_TRUE(copy_over(file, stage, size));
      stage.left_changed = true;
      stage.left_shifted = true;
      stage.put_back = {file_fault::system, EIO};
      return {file_fault::system, EIO};
    case swap_outcome::changed:
      return {file_fault::changed, 0};
    // Sets none of the flags in stage, although the map now holds the shifted bytes and the copy
    // the old ones. The status alone looks like that of a swap that did nothing.
    case swap_outcome::exchanged_unflushed:
      EXPECT_TRUE(trade_with(file, stage, size));
      return {file_fault::system, EIO};
    case swap_outcome::refused:
    case swap_outcome::put_back:
      break;
  }
  // put_back ends here: the swap fails with the map as it was and stage unmarked, so no undo
  // failure is to be reported.
  return {file_fault::system, ENOSPC};
}

// Closes the copy but leaves its file on disk, where it goes with the test's folder.
void drop_copy(map_stage& stage) {
  (void)platform_map_file.close(stage.file);
  stage.file = -1;
}

struct staged_case {
  const char* name;
  swap_outcome swap;
  // file_op::count stands for no operation, so a case that uses it runs without an injected
  // failure.
  file_op fault;  // an operation that fails, on the copy where there is one
  transpose_status status;
  bool written;
  bool shifted;  // the map's bytes afterwards: shifted whole, else as they were
  // This and the two causes are compared only where status is not done; cases that succeed leave
  // them empty.
  pass_step step;
  file_fault cause;
  file_fault undo_cause;
};

// The pass on the map at `path` through the stand-ins, with the fault planned.
transpose_result staged_run(const std::string& path, std::int32_t x_trans, std::int32_t y_trans) {
  // Starts from the faulty operations so that the pass's own writes and flushes can fail as
  // planned; only the three staging steps are replaced.
  map_file_ops io = faulty_map_file;
  io.stage = copy_of;
  io.swap_in = swap_copy;
  io.drop_stage = drop_copy;
  int file = -1;
  EXPECT_TRUE(platform_map_file.open(path.c_str(), file).ok());
  std::vector<unsigned char> buffer(smallest_pass_buffer * 16);
  const transpose_result result =
      transpose_staged(file, path.c_str(), x_trans, y_trans, io, buffer);
  EXPECT_TRUE(platform_map_file.close(file).ok());
  return result;
}

class staged_pass : public testing::TestWithParam<staged_case> {};

TEST_P(staged_pass, leaves_the_map_shifted_whole_or_as_it_was_and_says_which) {
  const staged_case& c = GetParam();
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/test.map";
  copy_path = dir + "/copy.map";
  outcome = c.swap;
  map_spec spec = square_room();
  // Brings the room to 3000 walls, those added all alike, so that the pass has many points to
  // rewrite.
  spec.walls.resize(3000, {7, 8});
  ASSERT_TRUE(write_file(path, build_map(spec)));
  // Planned in every case, even with file_op::count, so that a fault from an earlier case does not
  // linger.
  plan_fault({.which = c.fault, .fails_with = {file_fault::system, EIO}});
  const transpose_result result = staged_run(path, 5, -3);

  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.written, c.written);
  // shifted_whole is expected only of a failed pass. The swapped case is written and shifted but
  // done, so false; failed_swap_left_shifted_whole is written, shifted and not done, so true;
  // failed_swap_not_put_back is not shifted, so false.
  EXPECT_EQ(result.shifted_whole, c.status != transpose_status::done && c.written && c.shifted);
  if (c.status != transpose_status::done) {
    EXPECT_EQ(result.failure.step, c.step);
    EXPECT_EQ(result.failure.cause.fault, c.cause);
    EXPECT_EQ(result.undo_failure.cause.fault, c.undo_cause);
  }
  const std::vector<unsigned char> now = read_file(path);
  // A half-written map matches neither expected image, so its bytes are not compared.
  if (c.swap != swap_outcome::left_half) {
    EXPECT_TRUE(same_bytes(now, build_map(c.shifted ? shifted(spec, 5, -3) : spec)));
  }
  remove_temp_dir(dir);
}

// The write and sync faults hit the copy before any swap, so the map stays unwritten. The names
// become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    each_outcome, staged_pass,
    testing::Values(staged_case{"swapped",
                                swap_outcome::swapped,
                                file_op::count,
                                transpose_status::done,
                                true,
                                true,
                                {},
                                {},
                                {}},
                    staged_case{"refused_copy_goes_in_place",
                                swap_outcome::refused,
                                file_op::count,
                                transpose_status::done,
                                true,
                                true,
                                {},
                                {},
                                {}},
                    staged_case{"failed_write_meets_the_copy", swap_outcome::swapped,
                                file_op::write, transpose_status::write_failed, false, false,
                                pass_step::write, file_fault::system, file_fault::none},
                    staged_case{"failed_flush_meets_the_copy", swap_outcome::swapped, file_op::sync,
                                transpose_status::write_failed, false, false, pass_step::sync,
                                file_fault::system, file_fault::none},
                    staged_case{"failed_swap_put_back", swap_outcome::put_back, file_op::count,
                                transpose_status::write_failed, false, false, pass_step::swap,
                                file_fault::system, file_fault::none},
                    staged_case{"failed_swap_not_put_back", swap_outcome::left_half, file_op::count,
                                transpose_status::write_failed, true, false, pass_step::swap,
                                file_fault::system, file_fault::system},
                    staged_case{"failed_swap_left_shifted_whole", swap_outcome::left_whole,
                                file_op::count, transpose_status::write_failed, true, true,
                                pass_step::swap, file_fault::system, file_fault::system},
                    staged_case{"exchanged_but_not_flushed", swap_outcome::exchanged_unflushed,
                                file_op::count, transpose_status::write_failed, true, true,
                                pass_step::swap, file_fault::system, file_fault::none},
                    staged_case{"map_changed_by_another_program", swap_outcome::changed,
                                file_op::count, transpose_status::write_failed, false, false,
                                pass_step::swap, file_fault::changed, file_fault::none}),
    [](const testing::TestParamInfo<staged_case>& info) { return std::string(info.param.name); });

// Nothing is allocated once the map is open, so the platform's copy takes no memory either,
// whatever the length of the map's name and whether or not it can be staged.
TEST(platform_stage, takes_no_memory) {
  const std::string dir = make_temp_dir();
  // A short name would fit in a std::string's own buffer, and a copy of it would then pass
  // unnoticed.
  const std::string path = dir + "/a-name-longer-than-a-short-string.map";
  ASSERT_TRUE(write_file(path, build_map(square_room())));
  int file = -1;
  ASSERT_TRUE(platform_map_file.open(path.c_str(), file).ok());
  map_stage stage;
  bool ran_out = false;
  // Only the staging call runs while allocations fail. The setup before it and the assertions
  // after it may need memory themselves.
  make_allocations_fail(true);
  try {
    (void)platform_map_file.stage(file, path.c_str(), stage);
  } catch (const std::bad_alloc&) {
    // Just noted here, since reporting a failure could allocate; the check waits until allocations
    // work again.
    ran_out = true;
  }
  make_allocations_fail(false);
  EXPECT_FALSE(ran_out) << "an allocation was made on the way";
  // Called whether or not staging succeeded, as its status was discarded, so drop_stage has to
  // accept a stage that was never filled.
  platform_map_file.drop_stage(stage);
  EXPECT_TRUE(platform_map_file.close(file).ok());
  remove_temp_dir(dir);
}

// Offsets of 2^31 and 0 alone take every point to where the opposite shift takes it too, so
// that no byte read back after an exchange whose flush failed can tell whether it took place:
// the map is said to be maybe partly transposed, never unchanged.
TEST(staged_pass_after_exchange, that_no_point_can_tell_is_not_called_unchanged) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/test.map";
  copy_path = dir + "/copy.map";
  outcome = swap_outcome::exchanged_unflushed;
  ASSERT_TRUE(write_file(path, build_map(square_room())));
  plan_fault({.which = file_op::count, .fails_with = {file_fault::system, EIO}});
  // This is -2^31. In 32 bits adding it and subtracting it give the same result: 7 becomes
  // -2147483641 either way.
  const std::int32_t half_turn = std::numeric_limits<std::int32_t>::min();
  const transpose_result result = staged_run(path, half_turn, 0);
  EXPECT_EQ(result.status, transpose_status::write_failed);
  EXPECT_TRUE(result.written);
  // The bytes compared below are in fact wholly shifted, but the pass cannot establish that, so it
  // must claim only that the map was written.
  EXPECT_FALSE(result.shifted_whole);
  EXPECT_TRUE(same_bytes(read_file(path), build_map(shifted(square_room(), half_turn, 0))));
  remove_temp_dir(dir);
}

}  // namespace
