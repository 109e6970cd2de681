// Tests of the file name and offset entries on in-memory streams.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <sstream>
#include <string>
#include <utility>

#include "console/console_entry.h"

namespace {

constexpr std::int32_t untouched = 0x5A5A5A5A;

struct offset_case {
  const char* typed;  // followed by a line feed and the end of input
  bool first_read;
  std::int32_t first;
  bool second_read;  // a second offset entry on the same stream shows what the first left
  std::int32_t second;
};

const offset_case offset_cases[] = {
    {"25", true, 25, false, untouched},
    {"-3", true, -3, false, untouched},
    {"+7", true, 7, false, untouched},
    {"0", true, 0, false, untouched},
    {"-0", true, 0, false, untouched},
    {"0x1A", true, 26, false, untouched},
    {"0X1a", true, 26, false, untouched},
    {"-0x10", true, -16, false, untouched},
    {"0xFFFFFFFF", true, -1, false, untouched},
    {"0xfffffff0f", true, -241, false, untouched},
    {"017", true, 15, false, untouched},
    {"0755", true, 493, false, untouched},
    {"2147483647", true, INT_MAX, false, untouched},
    {"2147483648", true, INT_MIN, false, untouched},
    {"-2147483648", true, INT_MIN, false, untouched},
    {"4294967295", true, -1, false, untouched},
    {"4294967296", true, 0, false, untouched},
    // Two entries on one line: what ends the first number is where the second starts.
    {"08", true, 0, true, 8},
    {"-09", true, 0, true, 9},
    {"0778", true, 63, true, 8},
    {"12 -7", true, 12, true, -7},
    {"12abc", true, 12, false, 0},
    {"12.5", true, 12, false, 0},
    {"0x1g", true, 1, false, 0},
    // Blanks are exactly tab, line feed, vertical tab, form feed, carriage return, space.
    {"\n\n \t\v\f\r 42", true, 42, false, untouched},
    {"\xA0"
     "5",
     false, 0, false, untouched},
    // No digit where one must be: 0 is stored and the stream has failed for good.
    {"abc", false, 0, false, untouched},
    {"- 5", false, 0, false, untouched},
    {"+", false, 0, false, untouched},
    {"--5", false, 0, false, untouched},
    {"0xG", false, 0, false, untouched},
    {"0x", false, 0, false, untouched},
    {"ff", false, 0, false, untouched},
    // The input ends before any number: nothing is stored.
    {"", false, untouched, false, untouched},
    {" \t", false, untouched, false, untouched}};

TEST(offset_entry, stores_the_value_and_leaves_the_rest_for_the_next_entry) {
  for (const offset_case& c : offset_cases) {
    SCOPED_TRACE(testing::Message() << "typed \"" << c.typed << "\"");
    std::istringstream in(std::string(c.typed) + "\n");
    std::int32_t first = untouched;
    std::int32_t second = untouched;
    EXPECT_EQ(read_offset(in, first), c.first_read);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(read_offset(in, second), c.second_read);
    EXPECT_EQ(second, c.second);
  }
}

TEST(offset_entry, a_number_at_the_end_of_input_is_read_and_the_next_entry_fails) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"7", 7}, {"0", 0}, {"0x7", 7}, {"-07", -7}};
  for (const auto& [typed, expected] : cases) {
    std::istringstream in(typed);
    std::int32_t value = untouched;
    EXPECT_TRUE(read_offset(in, value)) << typed;
    EXPECT_EQ(value, expected) << typed;
    value = untouched;
    EXPECT_FALSE(read_offset(in, value)) << typed;
    EXPECT_EQ(value, untouched) << typed;
  }
}

using name_buffer = std::array<char, map_name_size>;

std::string stored_name(const name_buffer& name) {
  return {name.data()};
}

TEST(file_name_entry, takes_one_word_and_leaves_the_rest_of_the_line_for_the_offsets) {
  std::istringstream in("\n  \n\tmaps/E1L1.MAP 2 -1\n");
  name_buffer name{};
  std::int32_t x = untouched;
  std::int32_t y = untouched;
  ASSERT_TRUE(read_file_name(in, name));
  EXPECT_EQ(stored_name(name), "maps/E1L1.MAP");
  EXPECT_TRUE(read_offset(in, x));
  EXPECT_TRUE(read_offset(in, y));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, -1);
}

TEST(file_name_entry, stores_every_code_but_blanks_as_typed) {
  std::istringstream in("\"C:\\Maps\\caf\xC3\xA9\".map\n");
  name_buffer name{};
  ASSERT_TRUE(read_file_name(in, name));
  EXPECT_EQ(stored_name(name), "\"C:\\Maps\\caf\xC3\xA9\".map");
}

TEST(file_name_entry, a_blank_cuts_the_name_and_the_rest_goes_to_the_x_offset) {
  std::istringstream in("my map.map\n");
  name_buffer name{};
  std::int32_t x = untouched;
  ASSERT_TRUE(read_file_name(in, name));
  EXPECT_EQ(stored_name(name), "my");
  EXPECT_FALSE(read_offset(in, x));
  EXPECT_EQ(x, 0);
}

TEST(file_name_entry, holds_127_characters_and_refuses_128) {
  const std::string longest(127, 'a');
  std::istringstream fits(longest + "\n");
  name_buffer name{};
  name.fill('#');
  ASSERT_TRUE(read_file_name(fits, name));
  EXPECT_EQ(std::string(name.data(), 127), longest);
  EXPECT_EQ(name[127], '\0');

  // A longer word is consumed whole and nothing is stored; the stream stays usable.
  std::istringstream too_long(longest + "b 5\n");
  name_buffer empty{};
  std::int32_t x = untouched;
  EXPECT_FALSE(read_file_name(too_long, empty));
  EXPECT_EQ(empty, name_buffer{});
  EXPECT_TRUE(read_offset(too_long, x));
  EXPECT_EQ(x, 5);
}

TEST(file_name_entry, the_end_of_input_fails_the_stream) {
  // Right after the name: the name counts, and every later entry reads nothing.
  std::istringstream after_name("level.map");
  name_buffer name{};
  std::int32_t x = untouched;
  ASSERT_TRUE(read_file_name(after_name, name));
  EXPECT_EQ(stored_name(name), "level.map");
  EXPECT_FALSE(read_offset(after_name, x));
  EXPECT_EQ(x, untouched);

  // Before any name: nothing is stored, and a failed stream is not read again.
  std::istringstream before_name(" \n\t\n");
  name_buffer empty{};
  EXPECT_FALSE(read_file_name(before_name, empty));
  EXPECT_EQ(empty, name_buffer{});
  before_name.rdbuf()->str("late.map\n");
  EXPECT_FALSE(read_file_name(before_name, empty));
  EXPECT_EQ(empty, name_buffer{});
}

}  // namespace
