// Tests of the transposition pass on map files built for each case.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/map_file.h"
#include "tests/test_support.h"
#include "tools/map_builder.h"
#include "transpose/map_format.h"
#include "transpose/transpose.h"

namespace {

using bytes = std::vector<unsigned char>;

// Runs transpose_map on real files and compares every byte afterwards with an image built
// independently of the pass. Each test gets a fresh folder; run writes an image there, opens it
// through platform_map_file, runs the pass, closes the file and reads it back. Sound inputs come
// from shapes(), and their expected results from building the shifted spec. Damaged inputs are
// made by cutting or patching one sound image, and must come back unchanged.
class transpose_pass : public testing::Test {
 protected:
  void SetUp() override { path_ = (dir_ = make_temp_dir()) + "/test.map"; }
  void TearDown() override { remove_temp_dir(dir_); }

  // Runs the pass on a file holding `image`; `after` receives the file's bytes afterwards.
  transpose_result run(const bytes& image, std::int32_t dx, std::int32_t dy, bytes& after) {
    // The checks here are EXPECT because gtest's ASSERT macros return without a value, which a
    // function with a result cannot do.
    EXPECT_TRUE(write_file(path_, image));
    int file = -1;
    EXPECT_TRUE(platform_map_file.open(path_.c_str(), file).ok());
    const transpose_result result = transpose_map(file, dx, dy, platform_map_file, buffer_);
    EXPECT_TRUE(platform_map_file.close(file).ok());
    after = read_file(path_);
    return result;
  }

  std::string dir_;
  std::string path_;
  // Repeated runs within one test share this buffer, so whatever an earlier file left in it is
  // there when the next pass starts.
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(pass_buffer_size);
};

// Gives points that differ from one another, so a record shifted twice or skipped shows up.
// points(2, 3) is {3, -3} and {40, -94}.
std::vector<map_point> points(std::size_t count, std::int32_t seed) {
  std::vector<map_point> result(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::int32_t>(i);
    result[i] = {seed + n * 37, -seed - n * 91};
  }
  return result;
}

struct map_shape {
  const char* name;
  map_spec spec;
};

std::vector<map_shape> shapes() {
  map_spec extremes;
  extremes.header_point = {INT_MAX, INT_MIN};
  extremes.walls = {{-1, 0}, {INT_MIN, INT_MAX}};
  extremes.sprites = {{0, -1}};

  map_spec largest;
  // 32767 is the largest count that a signed 16-bit field holds.
  largest.numsectors = 32767;
  largest.walls = points(32767, 11);
  largest.sprites = points(32767, -5);
  // 256 walls and 513 sprites (0x0201) need the high byte of their counts. 1638 sectors of 40
  // bytes put the wall count at 22 + 65520 = 65542, past what 16 bits can address.
  return {
      {"empty", {{1, 2}, 0, {}, {}, 0, true}},
      {"one_sector_two_walls_one_sprite", {{100, 200}, 1, points(2, 1000), points(1, 5), 0, true}},
      {"extreme_coordinates", extremes},
      {"wall_count_with_high_byte", {{0, 0}, 3, points(256, 7), points(513, 9), 0, true}},
      {"wall_count_beyond_byte_65535", {{0, 0}, 1638, points(3, 1), points(2, 2), 0, true}},
      {"bytes_after_the_last_sprite", {{0, 0}, 2, points(3, 1), points(2, 2), 1000, true}},
      {"largest", largest},
  };
}

// Each shape with offsets that make every point change, and several wrap.
TEST_F(transpose_pass, shifts_every_point_and_leaves_every_other_byte) {
  // By {-1, 1}, the extreme wall {INT_MIN, INT_MAX} wraps to {INT_MAX, INT_MIN}.
  const std::pair<std::int32_t, std::int32_t> offsets[] = {
      {2048, -1024}, {INT_MIN, INT_MAX}, {-1, 1}};
  for (const map_shape& shape : shapes()) {
    for (const auto& [dx, dy] : offsets) {
      SCOPED_TRACE(testing::Message() << shape.name << " by " << dx << ", " << dy);
      bytes after;
      const transpose_result result = run(build_map(shape.spec), dx, dy, after);
      ASSERT_EQ(result.status, transpose_status::done);
      EXPECT_EQ(result.counts.numsectors, shape.spec.numsectors);
      EXPECT_EQ(result.counts.numwalls, static_cast<std::int16_t>(shape.spec.walls.size()));
      EXPECT_EQ(result.counts.numsprites, static_cast<std::int16_t>(shape.spec.sprites.size()));
      // The whole image is compared, so a stray change to record bytes outside the points, or to
      // bytes after the last sprite, fails too.
      EXPECT_TRUE(same_bytes(after, build_map(shifted(shape.spec, dx, dy))));
    }
  }
}

TEST_F(transpose_pass, zero_offsets_leave_the_file_as_it_was) {
  for (const map_shape& shape : shapes()) {
    const bytes image = build_map(shape.spec);
    bytes after;
    EXPECT_EQ(run(image, 0, 0, after).status, transpose_status::done) << shape.name;
    EXPECT_TRUE(same_bytes(after, image)) << shape.name;
  }
}

// One sector, two walls and one sprite: 174 bytes whose points lie at 4, 64, 96 and 130.
TEST_F(transpose_pass, changes_exactly_the_bytes_of_the_four_points) {
  map_spec spec{{-1, 5}, 1, {{1000, 0}, {INT_MAX, -1}}, {{-2048, 1025}}, 0, true};
  const bytes image = build_map(spec);
  // 22 bytes up to the sector, 40 for it, 2 + 2 * 32 for the walls and 2 + 44 for the sprite make
  // 174.
  ASSERT_EQ(image.size(), 174U);
  bytes after;
  ASSERT_EQ(run(image, 2048, -1024, after).status, transpose_status::done);
  ASSERT_EQ(after.size(), 174U);
  bytes expected = image;
  put_u32(expected, 4, 2047);
  put_u32(expected, 8, static_cast<std::uint32_t>(5 - 1024));
  put_u32(expected, 64, 3048);
  put_u32(expected, 68, static_cast<std::uint32_t>(-1024));
  // INT_MAX + 2048 wraps: 0x7FFFFFFF + 0x800 is 0x800007FF.
  put_u32(expected, 96, 0x800007FFU);
  put_u32(expected, 100, static_cast<std::uint32_t>(-1025));
  put_u32(expected, 130, 0);
  put_u32(expected, 134, 1);
  EXPECT_EQ(after, expected);
  // The image and the expected bytes both come from put_u32, so an error in its byte order would
  // cancel out. These literals pin it: 3048 is 0x0BE8, stored as E8 0B 00 00.
  EXPECT_EQ(bytes(after.begin() + 64, after.begin() + 72),
            (bytes{0xE8, 0x0B, 0x00, 0x00, 0x00, 0xFC, 0xFF, 0xFF}));
  EXPECT_EQ(bytes(after.begin() + 96, after.begin() + 100), (bytes{0xFF, 0x07, 0x00, 0x80}));
}

TEST_F(transpose_pass, reads_the_wall_count_at_byte_65542_after_1638_sectors) {
  bytes image = build_map({{0, 0}, 1638, {{7, 8}}, {}, 0, true});
  // Confirms that the builder put the count and the first wall where the test looks. An offset
  // kept in 16 bits would read byte 6 instead.
  ASSERT_EQ(image[65542], 1);
  ASSERT_EQ(image[65544], 7);
  bytes after;
  EXPECT_EQ(run(image, 1, 1, after).counts.numwalls, 1);
  EXPECT_EQ(after[65544], 8);
  EXPECT_EQ(after[65548], 9);
}

struct damage {
  const char* name;
  bytes image;
};

// Takes the image by value, so the sound one stays whole for the next case.
bytes with_u16(bytes image, std::size_t pos, std::uint16_t value) {
  put_u16(image, pos, value);
  return image;
}

bytes cut(bytes image, std::size_t size) {
  image.resize(size);
  return image;
}

TEST_F(transpose_pass, refuses_a_file_whose_counts_do_not_fit_and_writes_nothing) {
  // One sector, two walls, one sprite: the wall count at 62, the sprite count at 128.
  const bytes sound = build_map({{1, 1}, 1, points(2, 3), points(1, 4), 0, true});
  // Each case breaks one thing. Five sectors would end at 22 + 200 = 222, four walls at 64 + 128 =
  // 192 and two sprites at 130 + 88 = 218, all past the 174 bytes there are. Cuts at 21, 63 and
  // 129 leave one byte of a two-byte count.
  const damage cases[] = {
      {"empty file", {}},
      {"header point only", cut(sound, 12)},
      {"half a sector count", cut(sound, 21)},
      {"negative sector count", with_u16(sound, 20, 0x8000)},
      {"sector count of all ones", with_u16(sound, 20, 0xFFFF)},
      {"wall count past the end", cut(sound, 63)},
      {"sectors past the end", with_u16(sound, 20, 5)},
      {"negative wall count", with_u16(sound, 62, 0xFFFF)},
      {"sprite count past the end", cut(sound, 129)},
      {"walls past the end", with_u16(sound, 62, 4)},
      {"negative sprite count", with_u16(sound, 128, 0x8001)},
      {"last sprite one byte short", cut(sound, 173)},
      {"sprites past the end", with_u16(sound, 128, 2)},
  };
  for (const damage& c : cases) {
    bytes after;
    EXPECT_EQ(run(c.image, 5, 5, after).status, transpose_status::damaged) << c.name;
    EXPECT_TRUE(same_bytes(after, c.image)) << c.name;
  }
}

#ifndef _WIN32
TEST_F(transpose_pass, reports_a_failed_write_and_leaves_the_file_unchanged) {
  const bytes image = build_map({{1, 1}, 1, points(2, 3), points(1, 4), 0, true});
  ASSERT_TRUE(write_file(path_, image));
  // Reading works on this descriptor, so the pass gets through its checks and fails only when it
  // writes.
  const int read_only = open(path_.c_str(), O_RDONLY);
  ASSERT_NE(read_only, -1);
  const transpose_result result = transpose_map(read_only, 5, 5, platform_map_file, buffer_);
  EXPECT_EQ(result.status, transpose_status::write_failed);
  EXPECT_FALSE(result.written);
  close(read_only);
  EXPECT_TRUE(same_bytes(read_file(path_), image));
}

// Console text written to a standard descriptor must never land in the map, even in a
// process started with all three closed.
TEST_F(transpose_pass, the_map_never_takes_a_standard_descriptor) {
  ASSERT_TRUE(write_file(path_, build_map(patterned_room())));
  // The standard descriptors are closed in a child, so the test runner keeps its own.
  const pid_t child = fork();
  if (child == 0) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      close(fd);
    }
    int file = -1;
    const file_status opened = platform_map_file.open(path_.c_str(), file);
    // With 0 to 2 free, a plain open would return 0, the lowest free number. _exit leaves without
    // running the test program's exit handlers in the child.
    _exit(opened.ok() && file > STDERR_FILENO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

#endif

}  // namespace
