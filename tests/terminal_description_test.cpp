// Tests of what a compiled terminal description is found to say about the editor's sequences.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/terminal_description.h"
#include "tests/test_support.h"

namespace {

// The ANSI capabilities with one of them changed (an empty value drops it).
std::vector<terminal_capability> ansi_with(std::size_t index, const std::string& value) {
  std::vector<terminal_capability> caps;
  for (const terminal_capability& c : ansi_editor_capabilities()) {
    if (c.index != index) {
      caps.push_back(c);
    }
  }
  if (!value.empty()) {
    caps.push_back({index, value});
  }
  return caps;
}

struct description_case {
  const char* name;
  std::vector<unsigned char> compiled;
  bool editable;
};

// The real terminals' descriptions differ in these ways: a VT52 moves and clears with
// sequences of its own (ESC A, ESC K), a Sun console moves the cursor a row at a time only,
// a VT100 pads its clears, the newer terminals' descriptions have 32-bit numbers, and an
// ANSI console such as FreeBSD's cons25 goes on to the next row as soon as its last column
// is written.
TEST(terminal_description, says_whether_the_editors_sequences_are_understood) {
  std::vector<description_case> cases = {
      {"ansi", compiled_terminal_description(ansi_editor_capabilities()), true},
      {"numbers_of_32_bits", compiled_terminal_description(ansi_editor_capabilities(), true), true},
      {"padded_as_a_vt100",
       compiled_terminal_description(ansi_with(cap_clear_to_end_of_screen, "\x1b[J$<50>")), true},
      {"vt52_clear", compiled_terminal_description(ansi_with(cap_clear_to_end_of_line, "\x1bK")),
       false},
      {"vt52",
       compiled_terminal_description({{cap_carriage_return, "\r"},
                                      {cap_clear_to_end_of_line, "\x1bK"},
                                      {cap_clear_to_end_of_screen, "\x1bJ"},
                                      {cap_cursor_up,
                                       "\x1b"
                                       "A"}}),
       false},
      {"sun_without_counted_moves",
       compiled_terminal_description({{cap_carriage_return, "\r"},
                                      {cap_clear_to_end_of_line, "\x1b[K"},
                                      {cap_clear_to_end_of_screen, "\x1b[J"},
                                      {cap_cursor_up, "\x1b[A"}}),
       false},
      {"no_cursor_right", compiled_terminal_description(ansi_with(cap_cursor_right_by, "")), false},
      {"no_clear_to_end_of_screen",
       compiled_terminal_description(ansi_with(cap_clear_to_end_of_screen, "")), false},
      {"eight_bit_csi", compiled_terminal_description(ansi_with(cap_cursor_up_by, "\x9b%p1%dA")),
       false},
      {"wraps_at_once_as_cons25",
       compiled_terminal_description(ansi_editor_capabilities(), false, true), false},
      {"no_capabilities", compiled_terminal_description({}), false},
      {"empty_file", {}, false},
  };
  std::vector<unsigned char> bad_magic = compiled_terminal_description(ansi_editor_capabilities());
  bad_magic[0] ^= 1;
  cases.push_back({"not_a_compiled_description", bad_magic, false});
  std::vector<unsigned char> cut = compiled_terminal_description(ansi_editor_capabilities());
  cut.resize(cut.size() - 3);
  cases.push_back({"cut_short", cut, false});
  for (const description_case& c : cases) {
    EXPECT_EQ(description_has_editor_sequences(c.compiled), c.editable) << c.name;
  }
}

}  // namespace
