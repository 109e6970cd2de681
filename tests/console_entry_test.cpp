// Tests of the file name and offset entries on in-memory streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "console/console_entry.h"
#include "console/name_quoting.h"
#include "platform/map_file.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/terminal_win32.h"
#endif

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
    EXPECT_EQ(read_offset(in, first).read(), c.first_read);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(read_offset(in, second).read(), c.second_read);
    EXPECT_EQ(second, c.second);
  }
}

TEST(offset_entry, a_number_at_the_end_of_input_is_read_and_the_next_entry_fails) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"7", 7}, {"0", 0}, {"0x7", 7}, {"-07", -7}};
  for (const auto& [typed, expected] : cases) {
    std::istringstream in(typed);
    std::int32_t value = untouched;
    EXPECT_TRUE(read_offset(in, value).read()) << typed;
    EXPECT_EQ(value, expected) << typed;
    value = untouched;
    EXPECT_FALSE(read_offset(in, value).read()) << typed;
    EXPECT_EQ(value, untouched) << typed;
  }
}

// What the run says of an offset that was not read.
TEST(offset_entry, says_what_stood_where_the_number_should) {
  const std::string long_word(50, 'x');
  const std::tuple<std::string, offset_read, std::string> cases[] = {
      {"abc\n", offset_read::not_a_number, "abc"},
      {"Level.map 2\n", offset_read::not_a_number, "Level.map"},
      {"- 5\n", offset_read::not_a_number, "-"},
      {"+\n", offset_read::not_a_number, "+"},
      {"--5\n", offset_read::not_a_number, "--5"},
      {"0xG1\n", offset_read::not_a_number, "0xG1"},
      {"-0x", offset_read::not_a_number, "-0x"},
      {long_word + "\n", offset_read::not_a_number, long_word.substr(0, 40) + "..."},
      {std::string(39, 'a') + "\xc3\xa9"
                              "b\n",
       offset_read::not_a_number, std::string(39, 'a') + "..."},
      {std::string(40, 'a') + "\n", offset_read::not_a_number, std::string(40, 'a')},
      {"", offset_read::ended, ""},
      {" \t\n", offset_read::ended, ""},
  };
  for (const auto& [typed, result, found] : cases) {
    SCOPED_TRACE(typed);
    std::istringstream in(typed);
    std::int32_t value = untouched;
    const offset_entry entry = read_offset(in, value);
    EXPECT_EQ(entry.result, result);
    EXPECT_EQ(entry.found, found);
    // Whatever ended the first entry, the next one reads nothing.
    EXPECT_EQ(read_offset(in, value).result, offset_read::not_read);
  }
}

using name_buffer = std::array<char, map_name_size>;

struct name_case {
  const char* what;
  std::string typed;
  bool read;
  std::string name;  // what the buffer holds up to its first zero byte; untouched when not read
  bool x_read;       // an X offset entry after the name shows what the name entry left
  std::int32_t x;
};

TEST(file_name_entry, takes_one_word_and_leaves_the_rest_for_the_next_entry) {
  const std::string longest(127, 'a');
  const std::string untouched_name(map_name_size, '#');
  const name_case cases[] = {
      {"blanks and empty lines first", "\n  \n\tmaps/E1L1.MAP 2 -1\n", true, "maps/E1L1.MAP", true,
       2},
      {"every code but blanks and quoting as typed", "C:/Maps/caf\xC3\xA9;(1)$&*~.map\n", true,
       "C:/Maps/caf\xC3\xA9;(1)$&*~.map", false, untouched},
      {"a blank cuts the name", "my map.map\n", true, "my", false, 0},
      {"127 characters fit", longest + "\n", true, longest, false, untouched},
      {"128 are consumed and refused", longest + "b 5\n", false, untouched_name, true, 5},
      {"a zero byte cannot be opened", std::string("room.map\0x 5\n", 13), false, untouched_name,
       true, 5},
      {"input ends right after the name", "level.map", true, "level.map", false, untouched},
      {"input ends before any name", " \n\t\n", false, untouched_name, false, untouched},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.typed);
    name_buffer name;
    name.fill('#');
    std::int32_t x = untouched;
    EXPECT_EQ(read_file_name(in, name, quoting_of_names()).result == name_read::stored, c.read);
    const auto stored = std::find(name.begin(), name.end(), '\0') - name.begin();
    EXPECT_EQ(std::string(name.data(), static_cast<std::size_t>(stored)), c.name);
    EXPECT_EQ(read_offset(in, x).read(), c.x_read);
    EXPECT_EQ(x, c.x);
  }
}

struct quoted_case {
  const char* what;
  name_quoting style;
  std::string typed;
  std::string name;  // the name kept
  bool x_read;       // an X offset entry after the name shows what the name entry left
  std::int32_t x;
};

// Blanks belong to a name inside quotes, or after a backslash on POSIX, as shells complete
// names and as terminals and the Windows console paste a file dragged into them.
TEST(file_name_entry, takes_blanks_inside_quotes_and_removes_the_quoting) {
  const std::string longest(127, 'q');
  constexpr name_quoting posix = name_quoting::posix;
  constexpr name_quoting windows = name_quoting::windows;
  const quoted_case cases[] = {
      {"a dragged-in path, and a blank after it", posix, "'/home/me/My Maps/level.map' 2\n",
       "/home/me/My Maps/level.map", true, 2},
      {"a blank escaped as a shell completes it", posix, "My\\ Level.map 3\n", "My Level.map", true,
       3},
      {"double quotes take only \\\" and \\\\ as escapes", posix, "\"say \\\"hi\\\" \\\\ \\x\" 4\n",
       "say \"hi\" \\ \\x", true, 4},
      {"single quotes take everything as it is", posix, "'a\\b\"c.map' 5\n", "a\\b\"c.map", true,
       5},
      {"quoted pieces make one word", posix, "My' 'Level\".map\"6 7\n", "My Level.map6", true, 7},
      {"a quote escaped outside quotes", posix, "it\\'s.map 1\n", "it's.map", true, 1},
      // A quote that is not closed on its line is a byte of the name, and a blank still ends
      // the word; one that is closed later on the line quotes what comes between.
      {"an apostrophe in a name", posix, "it's.map 5 -3\n", "it's.map", true, 5},
      {"a double quote in a name", posix, "a\"b.map 6\n", "a\"b.map", true, 6},
      {"an unclosed quote before a blank", posix, "'My Level.map\n", "'My", false, 0},
      {"a quote closed on the next line only", posix, "\"My Level.map\n\" 8\n", "\"My", false, 0},
      // A CR is a byte inside quotes and after a backslash; outside them it is a blank.
      {"a CR inside quotes", posix, "'a\rb'\"c\rd\" 2\n", "a\rbc\rd", true, 2},
      {"a CR after a backslash", posix, "a\\\rb 3\n", "a\rb", true, 3},
      {"a CR ends a word outside quotes", posix, "a\rb 4\n", "a", false, 0},
      {"a CR does not end the look for the closing quote", posix, "it's\r'x' 5\n", "its\rx'", true,
       5},
      {"a later quote closes the first", posix, "it's 'x'.map 2\n", "its x'.map", true, 2},
      // Inside double quotes \" would not close it, so outside them it is a quote escaped.
      {"an escaped quote does not close", posix, "\"a\\\" 3\n", "\"a\"", true, 3},
      {"a backslash before the line end is itself", posix, "maps\\\n9\n", "maps\\", true, 9},
      {"a backslash at the end of the input is itself", posix, "maps\\", "maps\\", false,
       untouched},
      {"the input ends after an unclosed quote", posix, "it's.map", "it's.map", false, untouched},
      {"empty quotes are an empty name", posix, "'' 2\n", "", true, 2},
      {"127 bytes between quotes fit", posix, "'" + longest + "' 4\n", longest, true, 4},
      {"a dragged-in path", windows, "\"C:\\Users\\Ann Lee\\My Maps\\e1.map\" 2\n",
       "C:\\Users\\Ann Lee\\My Maps\\e1.map", true, 2},
      {"no closing quote", windows, "\"My Maps\\big room.map\n5\n", "My Maps\\big room.map", true,
       5},
      // As Windows splits a command line, a quote anywhere in a word quotes.
      {"the word goes on after its closing quote", windows, " \t\"a b\".map 7\n", "a b.map", true,
       7},
      {"a quote inside a word", windows, "C:\\maps\\\"My Level.map\" 3\n", "C:\\maps\\My Level.map",
       true, 3},
      {"a backslash separates folders", windows, "C:\\maps\\e1\\ 2\n", "C:\\maps\\e1\\", true, 2},
      {"empty quotes are an empty name", windows, "\"\" 4\n", "", true, 4},
      {"127 bytes between quotes fit", windows, "\"" + longest + "\" 4\n", longest, true, 4},
  };
  for (const quoted_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << (c.style == posix ? " (POSIX)" : " (Windows)"));
    std::istringstream in(c.typed);
    name_buffer name;
    name.fill('#');
    ASSERT_EQ(read_file_name(in, name, c.style).result, name_read::stored);
    EXPECT_EQ(std::string(name.data()), c.name);
    std::int32_t x = untouched;
    EXPECT_EQ(read_offset(in, x).read(), c.x_read);
    EXPECT_EQ(x, c.x);
  }
}

TEST(file_name_entry, quoting_that_leaves_128_bytes_refuses_the_name) {
  for (const name_quoting style : {name_quoting::posix, name_quoting::windows}) {
    std::istringstream in("\"" + std::string(128, 'q') + "\" 5\n");
    name_buffer name{};
    EXPECT_EQ(read_file_name(in, name, style).result, name_read::too_long);
    EXPECT_EQ(name, name_buffer{});
  }
}

// A completed name goes into the line in the form the entry takes back unchanged.
TEST(name_quoting, a_quoted_name_reads_back_as_the_name) {
  const std::string names[] = {"room.map",    "My Level.map", "it's \"here\".map",
                               "back\\slash", "tab\there",    "caf\xC3\xA9 1.map"};
  for (const name_quoting style : {name_quoting::posix, name_quoting::windows}) {
    for (const std::string& typed : names) {
      if (style == name_quoting::windows && typed.find('"') != std::string::npos) {
        continue;  // no Windows name holds a quote
      }
      SCOPED_TRACE(typed);
      std::istringstream in(quoted_name(typed, style) + " 1\n");
      name_buffer name{};
      ASSERT_EQ(read_file_name(in, name, style).result, name_read::stored);
      EXPECT_EQ(std::string(name.data()), typed);
    }
  }
  EXPECT_EQ(quoted_name("My Level.map", name_quoting::posix), "My\\ Level.map");
  EXPECT_EQ(quoted_name("My Level.map", name_quoting::windows), "\"My Level.map\"");
  EXPECT_EQ(quoted_name("room.map", name_quoting::posix), "room.map");
}

TEST(file_name_entry, a_failed_stream_is_not_read_again) {
  std::istringstream in(" \n");
  name_buffer name{};
  EXPECT_EQ(read_file_name(in, name, name_quoting::posix).result, name_read::none);
  in.rdbuf()->str("late.map\n");
  EXPECT_EQ(read_file_name(in, name, name_quoting::posix).result, name_read::none);
  EXPECT_EQ(name, name_buffer{});
}

struct stored_name_case {
  const char* what;
  std::string typed;
  std::string on_windows;  // the UTF-8 that Windows keeps, or empty when it does not fit
};

// POSIX keeps the bytes as typed. Windows keeps UTF-8, taking bytes that are not UTF-8 in the
// ANSI code page (1252 here), and the 127-byte limit applies to what it keeps.
TEST(file_name_form, is_the_bytes_as_typed_on_posix_and_utf8_on_windows) {
  const std::string longest(127, 'a');
  const stored_name_case cases[] = {
      {"ASCII", "room.map", "room.map"},
      {"UTF-8 of two bytes", "caf\xC3\xA9.map", "caf\xC3\xA9.map"},
      {"UTF-8 of three bytes", "\xE2\x82\xAC\xD0\xBA.map", "\xE2\x82\xAC\xD0\xBA.map"},
      {"a cp1252 byte", "na\xEFve.map", "na\xC3\xAFve.map"},
      {"invalid UTF-8", "\xC3(\x80.map", "\xC3\x83(\xE2\x82\xAC.map"},
      {"exactly 127 bytes", longest, longest},
      {"127 bytes that grow as UTF-8", longest.substr(1) + "\xE9", ""},
  };
  for (const stored_name_case& c : cases) {
    SCOPED_TRACE(c.what);
    name_buffer untouched_name;
    untouched_name.fill('#');
    name_buffer name = untouched_name;
#ifdef _WIN32
    const std::string& expected = c.on_windows;
#else
    const std::string& expected = c.typed;
#endif
    EXPECT_EQ(store_file_name(c.typed, name), !expected.empty());
    if (expected.empty()) {
      EXPECT_EQ(name, untouched_name);
    } else {
      EXPECT_EQ(std::string(name.data()), expected);
      EXPECT_EQ(name.back(), '\0');
    }
  }
}

#ifdef _WIN32
// A key must come at once, unechoed, with Ctrl-C as code 3; the console's other settings
// stay as found.
TEST(key_read_mode, takes_line_input_echo_and_ctrl_c_processing_away_and_keeps_the_rest) {
  const DWORD cooked = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  const DWORD others[] = {0, ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS,
                          ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT};
  for (const DWORD other : others) {
    EXPECT_EQ(key_question_mode(cooked | other), other);
    EXPECT_EQ(key_question_mode(ENABLE_LINE_INPUT | other), other);
  }
}

#endif

}  // namespace
