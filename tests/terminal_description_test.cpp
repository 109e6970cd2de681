// Tests of what a compiled terminal description is found to say about the editor's sequences.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

// A termcap database as the BSDs write theirs: entries continued over lines, padding before
// a value, `tc=` to continue with another entry, and `@` to take a capability away.
constexpr std::string_view termcap_database =
    "# comment: ce=\\E[K\n"
    "ansi-basic|the moves and clears of an ANSI terminal:\\\n"
    "\t:cr=^M:ce=\\E[K:cd=50\\E[J:UP=\\E[%dA:\\\n"
    "\t:DO=\\E[%dB:RI=\\E[%dC:LE=\\E[%dD:co#80:am:xn:\n"
    "ansi80x25|an ANSI console:\\\n"
    "\t:tc=ansi-basic:\n"
    "cons25|FreeBSD console, which wraps as soon as the last column is written:xn@:\\\n"
    "\t:tc=ansi-basic:\n"
    "nomargin|an ANSI terminal whose cursor stops at the last column:am@:tc=ansi-basic:\n"
    "xterm|xterm-basic:ce=\\033[K:tc=ansi-basic:\n"
    "vt52|dec vt52:cr=^M:ce=\\EK:cd=\\EJ:up=\\EA:do=^J:nd=\\EC:\n"
    "sun|sun console without counted moves:ce=\\E[K:cd=\\E[J:up=\\E[A:\n"
    "crippled|an ANSI terminal that cannot clear to the end of its screen:cd@:tc=ansi-basic:\n"
    "loop|an entry that continues with itself:tc=loop:\n";

TEST(termcap_description, says_whether_the_editors_sequences_are_understood) {
  struct termcap_case {
    const char* term;
    std::optional<bool> editable;
  };
  const termcap_case cases[] = {
      {"ansi-basic", true},
      {"cons25", false},
      {"ansi80x25", true},
      {"nomargin", false},
      {"xterm", true},
      {"vt52", false},
      {"sun", false},
      {"crippled", false},
      {"loop", false},
      {"no-such-terminal", std::nullopt},
      {"comment", std::nullopt},
  };
  for (const termcap_case& c : cases) {
    EXPECT_EQ(termcap_has_editor_sequences(termcap_database, c.term), c.editable) << c.term;
  }
  // As screen puts it in TERMCAP: the one entry, on one line.
  EXPECT_EQ(termcap_has_editor_sequences(
                "SC|screen|VT 100/ANSI X3.64 virtual terminal:ce=\\E[K:cd=\\E[J:UP=\\E[%dA:"
                "DO=\\E[%dB:RI=\\E[%dC:LE=\\E[%dD:am:xn:",
                "screen"),
            true);
}

}  // namespace
