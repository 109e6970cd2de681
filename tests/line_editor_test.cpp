// Tables of the line editor's pure parts: keys in, line and screen out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/completion.h"
#include "console/entry_text.h"
#include "console/line_editor.h"
#include "console/name_quoting.h"
#include "console/text_width.h"
#include "platform/directory.h"
#include "platform/terminal.h"
#include "tests/terminal_model.h"
#include "tests/test_support.h"

namespace {

// A std::string rather than a bare literal, so that the tables can join it to literals with +, as
// in "room.mp" + left_key + "a". Its three bytes make one key.
const std::string left_key = "\x1b[D";
// The fields go by position: erase, kill line, erase word, end of input, interrupt, quit and stop,
// as the control_keys and signal key cases show. A change in their order would still compile,
// since each is just a byte, but would bind the wrong keys.
const terminal_keys usual_keys{0x7F, 0x15, 0x17, 0x04, 0x03, 0x1C, 0x1A};

// Runs the whole string through one decoder, so that a sequence or a character may span several
// bytes. One byte can yield no key yet, one key, or more: in "\xc3x" the x settles both the stray
// lead byte and itself. The wait for an escape is never ended here, so an escape left open at the
// end of the string adds no action.
std::vector<key_action> actions_of(const std::string& bytes, const terminal_keys& keys) {
  key_decoder decoder;
  std::vector<key> decoded;
  for (const char byte : bytes) {
    // The cast keeps bytes from 0x80 up positive where plain char is signed; 0xC3 must arrive as
    // 195 and not as a negative number.
    decode_byte(decoder, static_cast<unsigned char>(byte), keys, decoded);
  }
  std::vector<key_action> actions;
  actions.reserve(decoded.size());
  for (const key& k : decoded) {
    actions.push_back(k.action);
  }
  return actions;
}

// Repeats a string of keys, such as 77 presses of the left key. A count of zero or less gives an
// empty string.
std::string times(const std::string& keys, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) {
    all += keys;
  }
  return all;
}

// One row of the decoder's table. The bytes are built from literals, which end at their first zero
// byte, so a row with a zero byte in it would have to construct its string with a length.
struct decode_case {
  const char* name;
  std::string bytes;
  std::vector<key_action> actions;
};

// Needs no state of its own, as each row gets a new decoder in actions_of. Instantiation puts a
// prefix before the suite's name, which keeps these rows apart from the plain TESTs that also use
// the name decoded_keys.
class decoded_keys : public testing::TestWithParam<decode_case> {};

// Compares actions alone; the text that an insert carries is checked in the test of a lone escape
// and, through whole lines, in the editing table.
TEST_P(decoded_keys, come_whole_and_only_bound_ones_act) {
  EXPECT_EQ(actions_of(GetParam().bytes, usual_keys), GetParam().actions);
}

using enum key_action;

INSTANTIATE_TEST_SUITE_P(
    keys, decoded_keys,
    testing::Values(
        decode_case{
            "cursor_keys_in_both_modes", "\x1b[D\x1b[C\x1bOD\x1bOC", {left, right, left, right}},
        decode_case{"home_as_xterm_console_tmux_and_screen_send_it",
                    "\x1b[H\x1bOH\x1b[1~\x1b[7~",
                    {home, home, home, home}},
        decode_case{"end_in_the_same_forms", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {end, end, end, end}},
        decode_case{"delete", "\x1b[3~", {erase_under}},
        decode_case{"unbound_sequences_are_one_key_each",
                    "\x1b[5~\x1b[1;5C\x1b[[A\x1b[15~\x1bOP\x1b[A",
                    {nothing, nothing, nothing, nothing, nothing, nothing}},
        decode_case{"alt_and_a_letter_is_one_key",
                    "\x1b"
                    "br\x1b"
                    "f",
                    {nothing, insert, nothing}},
        decode_case{"escape_and_a_control_key_leave_the_key",
                    "\x1b\r\x1b\x7f",
                    {nothing, enter, nothing, erase_before}},
        decode_case{
            "a_sequence_cut_short_leaves_the_byte_that_cut_it", "\x1b[1\r", {nothing, enter}},
        decode_case{
            "a_character_of_several_bytes_is_one_key", "\xc3\xa9\xe6\x97\xa5", {insert, insert}},
        decode_case{"a_character_cut_short_is_its_bytes", "\xc3x", {insert, insert}},
        decode_case{"bytes_that_make_no_character_are_a_key_each",
                    "\xf4\x9e\x83\x83\xc0\xaf",
                    {insert, insert, insert, insert, insert, insert}},
        decode_case{"control_keys",
                    "\x01\x05\x02\x06\x7f\b\x15\x17\x04\t\r\n",
                    {home, end, left, right, erase_before, erase_before, kill_line, erase_word,
                     end_or_erase, complete, enter, enter}},
        decode_case{"the_signal_keys", "\x03\x1c\x1a", {interrupt, quit, stop}},
        decode_case{"other_controls_do_nothing", "\x07\x0e", {nothing, nothing}},
        decode_case{
            "ss3_with_a_modifier_is_one_key", "\x1bO5R\x1bO3Sx", {nothing, nothing, insert}},
        decode_case{"st_sends_delete_as_csi_p", "\x1b[P", {erase_under}},
        decode_case{"rxvt_ends_shifted_keys_with_a_dollar_after_the_number",
                    "\x1b[7$\x1b[8$\x1b[3$\x1b[2$\x1b[5$\x1b[6$c",
                    {nothing, nothing, nothing, nothing, nothing, nothing, insert}},
        decode_case{"rxvt_ends_control_keys_with_a_caret_or_at_sign",
                    "\x1b[7^\x1b[2@c",
                    {nothing, nothing, insert}},
        decode_case{"csi_with_an_intermediate_byte", "\x1b[1 @c", {nothing, insert}},
        decode_case{"escape_o_before_enter_leaves_the_enter", "\x1bO\r", {nothing, enter}},
        decode_case{"escape_o_before_a_character_leaves_the_character",
                    "\x1bO\xc3\xa9\x1b[[\xc3\xa9\x1b[\xc3\xa9",
                    {nothing, insert, nothing, insert, nothing, insert}},
        decode_case{"intermediate_then_parameter_is_cut_short", "\x1b[ 1", {nothing, insert}},
        // Longer than any key: read on to its final byte all the same, as one that does
        // nothing, and cut short by a byte that cannot go on one, which is kept.
        decode_case{"a_sequence_longer_than_any_key_is_one_key",
                    "\x1b[" + std::string(60, '1') + "C\x1b[" + times("1;", 40) + "~x\x1b[" +
                        times("1", 40) + "$\x1b[" + times("1;", 30) + " " + std::string(40, ' ') +
                        "@\x1bO" + times("5", 40) + "M\x1b[" + std::string(40, '1') + "\r",
                    {nothing, nothing, insert, nothing, nothing, nothing, nothing, enter}},
        decode_case{
            "the_keypad_in_application_mode",
            "\x1bOM\x1bOj\x1bOk\x1bOl\x1bOm\x1bOn\x1bOo\x1bOp\x1bOy\x1bOz",
            {enter, insert, insert, insert, insert, insert, insert, insert, insert, nothing}}),
    [](const testing::TestParamInfo<decode_case>& info) { return std::string(info.param.name); });

// An escape that no more of a sequence follows is a key of its own once the wait is over,
// and the letter after it is kept.
TEST(decoded_keys, an_escape_alone_ends_after_the_wait) {
  // The decoder is driven by hand here because the test needs to end the wait between two bytes,
  // which actions_of never does.
  key_decoder decoder;
  std::vector<key> keys;
  // An escape may open a longer sequence, so it is held back: the decoder reports that it waits,
  // and no key comes out yet.
  decode_byte(decoder, 0x1B, usual_keys, keys);
  EXPECT_TRUE(escape_waiting(decoder));
  EXPECT_TRUE(keys.empty());
  // Ends the wait, which turns the held escape into a key that does nothing. Without this call the
  // x below would join it as Alt and a letter, and the two bytes would give one key instead of
  // two.
  decode_timeout(decoder, keys);
  EXPECT_FALSE(escape_waiting(decoder));
  decode_byte(decoder, 'x', usual_keys, keys);
  // An ASSERT, because the lines below index both keys and must not run on a shorter vector.
  ASSERT_EQ(keys.size(), 2U);
  EXPECT_EQ(keys[0].action, nothing);
  EXPECT_EQ(keys[1].action, insert);
  EXPECT_EQ(keys[1].text, "x");
}

// Bindings come from the terminal's settings and not from fixed control codes, so a key that was
// rebound has to lose its usual meaning as well as gain the new one.
TEST(decoded_keys, follow_the_terminals_own_keys) {
  // stty intr ^X susp undef erase ^H
  const terminal_keys own{'\b', 0x15, 0x17, 0x04, 0x18, 0x1C, 0};
  // With these settings 0x18 interrupts, 0x03 is bound to nothing any more, 0x1A does nothing
  // because its field is 0, and a backspace erases.
  EXPECT_EQ(actions_of("\x18\x03\x1a\b", own),
            (std::vector<key_action>{interrupt, nothing, nothing, erase_before}));
}

// One entry fed with `bytes`; the setup's listing is `listing`'s, by directory.
struct fed_entry {
  // The editor's state, which start_edit and feed_byte change in place. Tests go on feeding it
  // after feed() has returned, together with the setup beside it.
  line_edit edit;
  editor_setup setup;
  // Gathers all that the editor writes, the first drawing of the prompt included. Tests clear it
  // before a key when they want to see what that key alone writes.
  std::string screen;
  // What the last byte fed led to. It starts as editing, so an entry fed with no bytes at all
  // reads as still open.
  edit_step step = edit_step::editing;
};

// Starts an entry and types the bytes into it, stopping at the first one that ends or suspends the
// editing. The defaults suit the tests that care for neither listing nor width: a file name entry
// on 80 columns, with the six columns of "name: " as its prompt.
fed_entry feed(const std::string& bytes, entry_kind kind = entry_kind::file_name, int columns = 80,
               const std::map<std::string, std::vector<directory_entry>>& listing = {},
               std::string prompt = "name: ") {
  fed_entry fed;
  // The lambda keeps its own copy of the listing, since the setup leaves this function inside the
  // result and is used after the argument, often a temporary, is gone. A directory that the map
  // does not hold lists as empty.
  fed.setup = {std::move(prompt), kind, columns, usual_keys, [listing](const std::string& dir) {
                 const auto found = listing.find(dir);
                 return found == listing.end() ? std::vector<directory_entry>{} : found->second;
               }};
  // The line editor runs at POSIX terminals alone; the Windows console edits its own lines.
  fed.setup.quoting = name_quoting::posix;
  // Must come before any byte: it draws the prompt, which is why the screen of an entry fed with
  // "ab" reads "name: ab".
  start_edit(fed.edit, fed.setup, fed.screen);
  for (const char byte : bytes) {
    fed.step = feed_byte(fed.edit, fed.setup, static_cast<unsigned char>(byte), fed.screen);
    // Bytes after this one are not fed, so the step, line and screen are those at the key that
    // left the line.
    if (fed.step != edit_step::editing) {
      break;
    }
  }
  return fed;
}

// The cursor counts the line's units and not its bytes: two accented letters of two bytes each
// leave it at 2, while two stray bytes typed apart count as one unit each.
struct editing_case {
  const char* name;
  std::string keys;
  std::string line;
  std::size_t cursor;
  edit_step step;
};

// Rows are independent of each other, as feed() builds a new entry for each.
class edited_line_of : public testing::TestWithParam<editing_case> {};

// Checks the editor's state without looking at the screen; the drawn_line table covers what the
// same kinds of keys draw.
TEST_P(edited_line_of, keys_leave_the_line_and_cursor) {
  const fed_entry fed = feed(GetParam().keys);
  EXPECT_EQ(line_text(fed.edit), GetParam().line);
  EXPECT_EQ(fed.edit.cursor, GetParam().cursor);
  EXPECT_EQ(fed.step, GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(
    keys, edited_line_of,
    testing::Values(
        editing_case{"left_then_insert", "room.mp" + left_key + "a", "room.map", 7,
                     edit_step::editing},
        editing_case{"home_and_end", "oom.ma\x01r\x05p", "room.map", 8, edit_step::editing},
        editing_case{"delete_under_the_cursor",
                     "rxoom" + left_key + left_key + left_key + left_key + "\x1b[3~", "room", 1,
                     edit_step::editing},
        editing_case{"backspace_takes_a_whole_character", "caf\xc3\xa9\x7f", "caf", 3,
                     edit_step::editing},
        editing_case{"left_passes_a_combining_mark_with_its_letter", "ae\xcc\x81" + left_key + "x",
                     "axe\xcc\x81", 2, edit_step::editing},
        editing_case{"right_at_the_end_stays", "ab\x1b[C", "ab", 2, edit_step::editing},
        editing_case{"ctrl_u_clears_the_line", "wrong\x15ok", "ok", 2, edit_step::editing},
        editing_case{"ctrl_w_takes_the_word_and_the_blanks_after_it", "one two  \x17", "one ", 4,
                     edit_step::editing},
        editing_case{"ctrl_d_deletes_on_a_line_with_text", "ab\x01\x04", "b", 0,
                     edit_step::editing},
        editing_case{"ctrl_d_on_an_empty_line_ends_the_input", "\x04", "", 0, edit_step::ended},
        editing_case{"enter_ends_the_line", "room.map\r", "room.map", 8, edit_step::entered},
        editing_case{"a_stray_byte_is_kept", "a\xff", "a\xff", 2, edit_step::editing},
        editing_case{"ctrl_c_is_the_interrupt", "ro\x03", "ro", 2, edit_step::interrupt},
        editing_case{"ctrl_backslash_is_quit", "ro\x1c", "ro", 2, edit_step::quit},
        editing_case{"ctrl_z_stops", "ro\x1a", "ro", 2, edit_step::stop},
        editing_case{"a_sequence_longer_than_any_key_adds_nothing",
                     "ab\x1b[" + times("1;", 20) + "C", "ab", 2, edit_step::editing},
        editing_case{"the_keypad_in_application_mode_types_and_enters",
                     "\x1bOq\x1bOn\x1bOr\x1bOk\x1bOj\x1bOM", "1.2+*", 5, edit_step::entered},
        editing_case{"rxvt_shift_home_takes_no_key_after_it", "ab\x1b[7$cd", "abcd", 4,
                     edit_step::editing},
        editing_case{"konsoles_ctrl_f3_adds_no_letter", "a\x1bO5R\x1bO3Sb", "ab", 2,
                     edit_step::editing},
        editing_case{"st_delete", "ab\x01\x1b[P", "b", 0, edit_step::editing},
        editing_case{"alt_shift_o_then_enter_enters", "ab\x1bO\r", "ab", 2, edit_step::entered},
        editing_case{"escapes_before_a_character_keep_its_lead_byte", "\x1bO\xc3\xa9\x1b[[\xc3\xa9",
                     "\xc3\xa9\xc3\xa9", 2, edit_step::editing},
        // Two stray bytes typed apart stay two units, though their bytes make a character.
        editing_case{"stray_bytes_typed_apart_stay_apart", "\xc3" + left_key + "\x1b[C\xa9.map",
                     "\xc3\xa9.map", 6, edit_step::editing},
        editing_case{"an_insertion_never_splits_what_is_drawn_as_one", "\xb8\xad\x01\xe4\x06Z",
                     "\xe4\xb8Z\xad", 3, edit_step::editing}),
    [](const testing::TestParamInfo<editing_case>& info) { return std::string(info.param.name); });

// The exact bytes matter: typing at the end writes just the character after the prompt, with no
// cursor movement and no erasing.
TEST(edited_screen, a_character_typed_at_the_end_is_drawn_alone) {
  const fed_entry fed = feed("ab");
  EXPECT_EQ(fed.screen, "name: ab");
}

// A byte that rules out a character ends it there: what came is drawn before the next key.
TEST(edited_screen, bytes_that_can_make_no_character_are_drawn_at_once) {
  for (const std::string& bytes :
       {std::string("\xe0\x80"), std::string("\xed\xa0"), std::string("\xf4\x90"),
        std::string("\xf0\x80\x80"), std::string("\xf0\x9f\xc0")}) {
    const fed_entry fed = feed("a" + bytes);
    terminal_model shown(80);
    shown.write(fed.screen);
    EXPECT_EQ(shown.text(0), "name: a" + shown_text(bytes)) << testing::PrintToString(bytes);
    EXPECT_EQ(fed.edit.units.size(), 1 + bytes.size()) << testing::PrintToString(bytes);
  }
  // A character that is still coming waits for its last byte.
  const fed_entry coming = feed("a\xf0\x9f\x98");
  EXPECT_EQ(coming.screen, "name: a");
  EXPECT_EQ(coming.edit.decoder.pending, "\xf0\x9f\x98");
}

TEST(edited_screen, a_cursor_key_only_moves_the_cursor) {
  fed_entry fed = feed("ab");
  // Drops the prompt and the typed letters, so that the comparison sees nothing but what Home
  // writes.
  fed.screen.clear();
  (void)feed_byte(fed.edit, fed.setup, 0x01, fed.screen);
  // Home returns to the row's start and then goes right by the prompt's six columns. Nothing is
  // erased or written again.
  EXPECT_EQ(fed.screen, "\r\x1b[6C");
}

// An insertion before existing text cannot be echoed alone, as everything to its right moves. The
// terminal model checks the result that the user sees, and the search below checks how it was
// reached.
TEST(edited_screen, a_change_inside_the_line_draws_it_again_from_its_row) {
  fed_entry fed = feed("ab\x01x");
  terminal_model shown(80);
  shown.write(fed.screen);
  EXPECT_EQ(shown.text(0), "name: xab");
  // Six columns of prompt and the x: after the whole row has been drawn, the cursor must be
  // brought back from column 9 to just behind the inserted letter.
  EXPECT_EQ(shown.col, 7);
  // The redraw goes to the row's start, erases from there to the end of the screen, and writes
  // prompt and line in one piece.
  EXPECT_NE(fed.screen.find("\r\x1b[Jname: xab"), std::string::npos);
}

TEST(edited_screen, enter_goes_to_a_fresh_line_below_the_line) {
  // Home before Enter puts the cursor on the a, so a fresh line has to be reached past the end of
  // the text. The b would otherwise be at risk from whatever is written next.
  fed_entry fed = feed("ab\x01\r");
  terminal_model shown(80);
  shown.write(fed.screen);
  EXPECT_EQ(shown.text(0), "name: ab");
  EXPECT_EQ(shown.row, 1);
  EXPECT_EQ(shown.col, 0);
}

// A line that ends at a row's last column has the cursor on the row below already: the keys
// that leave the line go on there, leaving no empty row between.
TEST(edited_screen, leaving_a_line_that_fills_its_row_leaves_no_empty_row) {
  // "name: " and "abcd" fill the ten columns exactly. Enter is tried from the line's end and from
  // its start, Ctrl-C from the end and Ctrl-Z from the start, because the way down to the fresh
  // row differs with the cursor's place.
  for (const std::string& leave :
       {std::string("\r"), std::string("\x01\r"), std::string("\x03"), std::string("\x01\x1a")}) {
    fed_entry fed = feed("abcd" + leave, entry_kind::file_name, 10);
    terminal_model shown(10);
    shown.write(fed.screen);
    EXPECT_EQ(shown.text(0), "name: abcd") << testing::PrintToString(leave);
    // Row 1 and not 2: a plain line feed from the end would go down once more from the row that
    // the cursor is already on.
    EXPECT_EQ(shown.row, 1) << testing::PrintToString(leave);
    EXPECT_EQ(shown.col, 0) << testing::PrintToString(leave);
  }
}

// The screen that a terminal of `columns` shows after `keys` at the file name prompt, and
// where its cursor is.
struct drawn_case {
  const char* name;
  int columns;
  // Part of the layout, since the line begins in the column where the prompt ends and wraps from
  // there.
  std::string prompt;
  std::string keys;
  // The rows from top to bottom, without wrap marks. A row that was opened and holds nothing yet
  // counts too, as in {"> abcdefgh", ""}.
  std::vector<std::string> rows;
  // Row and column count from 0, starting at the row where the prompt begins.
  int cursor_row;
  int cursor_col;
};

// Every row is checked on a terminal model of its own width, so the escapes that the editor picks
// may change as long as the picture does not.
class drawn_line : public testing::TestWithParam<drawn_case> {};

// Draws each line twice, once key by key and once in one go, and expects the same rows from both.
// This catches shortcuts in the echo of single keys that drift from the full drawing.
TEST_P(drawn_line, shows_every_character_and_the_cursor_where_the_line_has_it) {
  const drawn_case& c = GetParam();
  const fed_entry fed = feed(c.keys, entry_kind::file_name, c.columns, {}, c.prompt);
  // Must have the same width as the setup given to feed(), or the model would wrap rows in other
  // places than the editor counted on.
  terminal_model shown(c.columns);
  shown.write(fed.screen);
  EXPECT_EQ(shown.texts(), c.rows) << testing::PrintToString(fed.screen);
  EXPECT_FALSE(shown.raw) << testing::PrintToString(fed.screen);
  EXPECT_EQ(shown.row, c.cursor_row);
  EXPECT_EQ(shown.col, c.cursor_col);
  // What the keys drew is what drawing the line afresh draws.
  line_edit fresh = fed.edit;
  std::string drawing;
  // With true the line is drawn as on an empty row, with no attempt to go back over an earlier
  // drawing. That suits the new, blank model it is shown on. It works on a copy, as draw_again
  // takes the edit by reference and the entry here is const.
  draw_again(fresh, fed.setup, true, drawing);
  terminal_model afresh(c.columns);
  afresh.write(drawing);
  EXPECT_EQ(afresh.texts(), c.rows) << testing::PrintToString(drawing);
}

// 34 columns wide, the blank at the end included; the expected rows and columns in the tables
// below are worked out from that number.
const std::string prompt = "Enter full filename of .MAP file: ";
const std::string long_name = std::string(123, 'r') + ".map";  // 127 bytes

// In the edited name the cursor goes from 127 back by 77 to 50, and X makes it 51. The first row
// holds 46 bytes of the name after the prompt, so the cursor is at 51 - 46 = 5 on the second. Of
// four wide characters after "> x", three reach column 9; the fourth needs two columns where one
// is left, and wraps. The stray 0xC3 echoed after "P" takes columns 35 to 38, so the escape of
// 0xA9 is cut after its backslash at column 39.
INSTANTIATE_TEST_SUITE_P(screens, drawn_line,
                         testing::Values(
                             // 34 columns of prompt and 127 of name on 80 columns: three rows.
                             drawn_case{"a_long_name_across_rows",
                                        80,
                                        prompt,
                                        long_name,
                                        {prompt + long_name.substr(0, 46), long_name.substr(46, 80),
                                         long_name.substr(126)},
                                        2,
                                        1},
                             drawn_case{"a_long_name_edited_on_its_second_row",
                                        80,
                                        prompt,
                                        long_name + times(left_key, 77) + "X",
                                        {prompt + long_name.substr(0, 46),
                                         long_name.substr(46, 4) + "X" + long_name.substr(50, 75),
                                         long_name.substr(125)},
                                        1,
                                        5},
                             drawn_case{"home_on_a_long_name_goes_to_the_first_row",
                                        80,
                                        prompt,
                                        long_name + "\x01",
                                        {prompt + long_name.substr(0, 46), long_name.substr(46, 80),
                                         long_name.substr(126)},
                                        0,
                                        34},
                             drawn_case{"a_row_filled_to_its_end_puts_the_cursor_on_the_next",
                                        10,
                                        "> ",
                                        "abcdefgh",
                                        {"> abcdefgh", ""},
                                        1,
                                        0},
                             drawn_case{"wide_characters_take_two_columns",
                                        10,
                                        "> ",
                                        "\xe6\x97\xa5\xe6\x9c\xac" + left_key,
                                        {"> \xe6\x97\xa5\xe6\x9c\xac"},
                                        0,
                                        4},
                             drawn_case{"a_wide_character_that_does_not_fit_goes_to_the_next_row",
                                        10,
                                        "> x",
                                        times("\xe6\x97\xa5", 4),
                                        {"> x" + times("\xe6\x97\xa5", 3), "\xe6\x97\xa5"},
                                        1,
                                        2},
                             drawn_case{"accented_letters_take_one_column",
                                        20,
                                        "> ",
                                        "ch\xc3\xa2teau" + left_key + left_key,
                                        {"> ch\xc3\xa2teau"},
                                        0,
                                        7},
                             drawn_case{"stray_bytes_typed_apart_are_drawn_apart",
                                        80,
                                        "> ",
                                        "\xc3" + left_key + "\x1b[C\xa9.map",
                                        {"> \\xC3\\xA9.map"},
                                        0,
                                        14},
                             drawn_case{"a_character_of_stray_bytes_is_drawn_as_they_are",
                                        80,
                                        "> ",
                                        "\xb8\xad\x01\xe4\x06",
                                        {"> \\xE4\\xB8\\xAD"},
                                        0,
                                        10},
                             // The quick echo at the line's end draws the units as a fresh
                             // drawing does, across the row's end.
                             drawn_case{"stray_bytes_echoed_across_a_rows_end",
                                        40,
                                        prompt,
                                        "P\xc3\x07\xa9"
                                        "aaa" +
                                            left_key,
                                        {prompt + "P\\xC3\\", "xA9aaa"},
                                        1,
                                        5},
                             drawn_case{"a_stray_byte_is_drawn_escaped",
                                        20,
                                        "> ",
                                        "a\xff"
                                        "b",
                                        {"> a\\xFFb"},
                                        0,
                                        8},
                             // A right-to-left override would show the rest of the row
                             // backwards.
                             drawn_case{"a_format_character_is_drawn_escaped",
                                        30,
                                        "> ",
                                        "a\xe2\x80\xaepam.txt",
                                        {"> a\\xE2\\x80\\xAEpam.txt"},
                                        0,
                                        22}),
                         [](const testing::TestParamInfo<drawn_case>& info) {
                           return std::string(info.param.name);
                         });

// A line taller than the window: the window shows a run of the line's rows as a drawing of
// the whole line has them, and the cursor where the line has it among them.
TEST(edited_screen, a_line_taller_than_the_window_keeps_the_cursor_in_it) {
  constexpr int window_rows = 24;
  fed_entry fed = feed("", entry_kind::file_name, 80, {}, prompt);
  fed.setup.rows = window_rows;
  terminal_model shown(80, terminal_model::new_width::keeps_rows, window_rows);
  shown.write("earlier output\n" + fed.screen);
  std::string pasted;
  for (int i = 0; i < 2000; ++i) {
    pasted += i % 8 == 7 ? ' ' : static_cast<char>('a' + i % 26);
  }
  const std::string home = "\x01";
  const std::string end = "\x05";
  for (const std::string& keys :
       {pasted, home, std::string("X"), end, std::string("Y"), home + times("\x06", 85),
        std::string("\x7f"), end + times(left_key, 100), home + "\x1b[3~", end + "\x7f",
        times("\x17", 100), std::string("\r")}) {
    fed.screen.clear();
    for (const char byte : keys) {
      fed.step = feed_byte(fed.edit, fed.setup, static_cast<unsigned char>(byte), fed.screen);
    }
    shown.write(fed.screen);
    line_edit whole_edit = fed.edit;
    editor_setup whole_setup = fed.setup;
    whole_setup.rows = 0;
    std::string drawing;
    draw_again(whole_edit, whole_setup, true, drawing);
    terminal_model whole(80);
    whole.write(drawing);
    if (fed.step == edit_step::entered) {
      // Left below the line's last row.
      EXPECT_EQ(shown.col, 0);
      std::vector<std::string> rows = whole.texts();
      while (rows.back().empty()) {
        rows.pop_back();
      }
      EXPECT_EQ(shown.text(shown.row - 1), rows.back());
      break;
    }
    const int first = whole.row - (shown.row - shown.top);
    ASSERT_GE(first, 0) << testing::PrintToString(keys.substr(0, 20));
    std::vector<std::string> expected = whole.texts(first);
    expected.resize(window_rows);
    EXPECT_EQ(shown.window(), expected) << testing::PrintToString(keys.substr(0, 20));
    EXPECT_EQ(shown.col, whole.col) << testing::PrintToString(keys.substr(0, 20));
  }
}

// A new width: the terminal may rewrap its rows and move the cursor with them (as kitty
// does), leave every row as it was (as xterm does), or join the cursor's line into one row
// (as Konsole does). Each way the line is drawn afresh below the rows of earlier output,
// none of which is erased.
using new_width = terminal_model::new_width;

struct resize_case {
  const char* name;
  std::vector<int> widths;  // the first one the line is typed at
  // Letters typed after the prompt's 34 columns: with 62 the line is 96 columns long, one row at a
  // width of 100 and five at 20.
  std::size_t name_length;
  // Left presses before the resize, which put the cursor inside the line so that rows of it lie
  // below the cursor as well as above.
  std::size_t lefts;
};

// Each row of the table is one change of width on one kind of terminal.
class resized : public testing::TestWithParam<resize_case> {};

void resize_and_check(const resize_case& c, new_width resizing) {
  // A row that the first width wraps, and an empty one above the prompt.
  const std::string earlier = std::string(150, 'L') + "\nYOU USE THIS PROGRAM AT YOUR OWN RISK!\n" +
                              "Go on? (y or n) y\n\n";
  terminal_model screen(c.widths[0], resizing);
  // The earlier output alone, resized alike: what the rows above the prompt are to show.
  terminal_model before(c.widths[0], resizing);
  screen.write(earlier);
  before.write(earlier);
  std::string keys(c.name_length, 'n');
  for (std::size_t i = 0; i < c.lefts; ++i) {
    keys += left_key;
  }
  fed_entry fed = feed(keys, entry_kind::file_name, c.widths[0], {}, prompt);
  screen.write(fed.screen);
  // A stale copy of the prompt stays only where the line may start above the cursor's row:
  // in a terminal that keeps its rows, where the old width or the new one has it so, in the
  // others where the new one has it so.
  long stale_copies = 0;
  for (std::size_t w = 1; w < c.widths.size(); ++w) {
    const int width = c.widths[w];
    const int old_row = fed.edit.cursor_row;
    screen.resize(width);
    before.resize(width);
    fed.setup.columns = width;
    fed.screen.clear();
    draw_again(fed.edit, fed.setup, false, fed.screen);
    screen.write(fed.screen);

    line_edit fresh = fed.edit;
    std::string drawing;
    draw_again(fresh, fed.setup, true, drawing);
    terminal_model afresh(width);
    afresh.write(drawing);
    const int start = screen.row - afresh.row;
    const std::vector<std::string> now = screen.texts();
    const std::vector<std::string> earlier_rows = before.texts();
    ASSERT_GE(start, before.row) << width;
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + before.row),
              std::vector<std::string>(earlier_rows.begin(), earlier_rows.begin() + before.row))
        << width;
    EXPECT_EQ(screen.texts(start), afresh.texts()) << width;
    EXPECT_EQ(screen.col, afresh.col) << width;
    stale_copies += afresh.row > 0 || (resizing == new_width::keeps_rows && old_row > 0) ? 1 : 0;
    std::string above;
    for (auto row = now.begin() + before.row; row != now.begin() + start; ++row) {
      above += *row;
    }
    long copies = 0;
    for (std::size_t at = above.find(prompt.substr(0, 20)); at != std::string::npos;
         at = above.find(prompt.substr(0, 20), at + 1)) {
      ++copies;
    }
    EXPECT_LE(copies, stale_copies) << width;
  }
}

TEST_P(resized, erases_no_earlier_output) {
  for (const new_width resizing :
       {new_width::keeps_rows, new_width::rewraps_rows, new_width::joins_cursor_line}) {
    SCOPED_TRACE(static_cast<int>(resizing));
    resize_and_check(GetParam(), resizing);
  }
}

// 96 columns of prompt and name, or 134, or 64, and the cursor at the end or inside.
INSTANTIATE_TEST_SUITE_P(
    widths, resized,
    testing::Values(resize_case{"narrower", {100, 20}, 62, 0},
                    resize_case{"wider", {40, 100}, 80, 0},
                    resize_case{"one_row_at_every_width", {110, 73, 147, 110}, 30, 0},
                    resize_case{"narrower_wider_and_back", {110, 73, 147, 110}, 62, 0},
                    resize_case{
                        "two_rows_narrower_wider_and_back", {110, 73, 147, 110, 73}, 100, 0},
                    resize_case{"the_cursor_inside", {100, 30, 100}, 62, 40},
                    resize_case{"the_cursor_inside_wider", {40, 100, 40}, 80, 70}),
    [](const testing::TestParamInfo<resize_case>& info) { return std::string(info.param.name); });

// Completion against a listing of the test's own.
const std::map<std::string, std::vector<directory_entry>> folder = {
    {".",
     {{"room.map", false},
      {"maps", true},
      {"level.txt", false},
      {".hidden.map", false},
      {"e1l1.map", false},
      {"e1l2.MAP", false},
      {"with blank.map", false},
      {"t\x1b[31mred.map", false}}},
    {"maps/", {{"inner.map", false}}},
};

// The expected line shows how a completion ended: a blank after the name means that it is
// finished, a slash that it goes on inside a directory, and neither that several names still
// match.
struct completion_case {
  const char* name;
  std::string keys;
  std::string line;
};

class completed : public testing::TestWithParam<completion_case> {};

// Tabs go through feed_byte like other keys, so this covers the path from the key to the line; the
// quoting rules on their own are in completed_word_of.
TEST_P(completed, tab_makes_the_line) {
  const fed_entry fed = feed(GetParam().keys, entry_kind::file_name, 80, folder);
  EXPECT_EQ(line_text(fed.edit), GetParam().line);
}

// "e" matches e1l1.map and e1l2.MAP, which agree up to "e1l"; the 2 then leaves one name, and its
// capital extension counts as a map too. After "ma" the slash is added without a blank, so "in"
// carries on the same word and the second Tab asks for the listing of "maps/".
INSTANTIATE_TEST_SUITE_P(
    tabs, completed,
    testing::Values(
        completion_case{"a_unique_map_with_its_blank", "ro\t", "room.map "},
        completion_case{"a_directory_with_its_slash_then_inside", "ma\tin\t", "maps/inner.map "},
        completion_case{"as_far_as_the_names_agree", "e\t", "e1l"},
        completion_case{"then_on_after_a_key", "e\t2\t", "e1l2.MAP "},
        completion_case{"hidden_names_only_after_a_dot", ".\t", ".hidden.map "},
        completion_case{"a_name_with_a_blank_escaped", "w\t", "with\\ blank.map "},
        completion_case{"other_files_only_where_no_map_matches", "le\t", "level.txt "},
        completion_case{"a_name_with_controls_keeps_its_bytes", "t\t", "t\x1b[31mred.map "},
        completion_case{"nothing_in_an_offset_entry", "", ""}),
    [](const testing::TestParamInfo<completion_case>& info) {
      return std::string(info.param.name);
    });

// What the shell writes after Ctrl-C or Ctrl-Z must go below the line, not over its rows.
TEST(edited, a_signal_key_leaves_a_line_over_two_rows_first) {
  for (const char* key : {"\x03", "\x1c", "\x1a"}) {
    // Six columns of prompt and 100 letters take two rows of 80. Home puts the cursor on the
    // first, so the key has to go down two rows, to row 2, to be clear of the text.
    const fed_entry fed = feed(std::string(100, 'b') + "\x01" + key);
    // Makes sure that the key did leave the line, as the position checks mean nothing while
    // editing goes on.
    ASSERT_NE(fed.step, edit_step::editing);
    terminal_model shown(80);
    shown.write(fed.screen);
    EXPECT_EQ(shown.row, 2) << testing::PrintToString(key);
    EXPECT_EQ(shown.col, 0) << testing::PrintToString(key);
  }
}

// The same keys and folder make "room.map " in a file name entry, so it is the kind of entry that
// turns the Tab off.
TEST(completed, tab_in_an_offset_entry_does_nothing) {
  const fed_entry fed = feed("ro\t", entry_kind::offset, 80, folder);
  EXPECT_EQ(line_text(fed.edit), "ro");
}

TEST(completed, a_control_in_a_completed_name_is_drawn_escaped) {
  const fed_entry fed = feed("t\t", entry_kind::file_name, 80, folder);
  // The name's own escape sequence must never reach the terminal, where it would change the
  // colour. The line itself keeps the real bytes, as the table above checks.
  EXPECT_EQ(fed.screen.find("\x1b[31m"), std::string::npos);
  terminal_model shown(80);
  shown.write(fed.screen);
  // The blank that the completion adds is missing here because the model's text leaves out blanks
  // at a row's end; "name:" in the next test shows the same.
  EXPECT_EQ(shown.text(0), "name: t\\x1B[31mred.map");
}

TEST(completed, a_first_tab_never_lists_and_a_second_does) {
  fed_entry fed = feed("\t", entry_kind::file_name, 80, folder);
  // The names have no common start, so the first Tab can add nothing, and it must not list them
  // either.
  EXPECT_EQ(fed.screen.find("room.map"), std::string::npos);
  fed.screen.clear();
  (void)feed_byte(fed.edit, fed.setup, '\t', fed.screen);
  terminal_model shown(80);
  // The prompt was cleared away with the earlier output, so it is written again to put the model's
  // cursor where the second Tab finds it.
  shown.write("name: " + fed.screen);
  // Each name takes the columns of the widest, the escaped one, and two more.
  EXPECT_EQ(shown.text(1), "e1l1.map          e1l2.MAP          maps/             room.map");
  EXPECT_EQ(shown.text(2), "t\\x1B[31mred.map  with blank.map");
  EXPECT_EQ(shown.text(3), "name:");
  EXPECT_EQ(shown.row, 3);
}

TEST(completed, a_key_between_two_tabs_starts_again) {
  // x and the erase key leave the line as it was, yet the last Tab counts as a first one again.
  fed_entry fed = feed("e1l\tx\x7f\t", entry_kind::file_name, 80, folder);
  // Searches for the name with the two blanks of padding that it would have in a listing, a form
  // that the line itself does not take.
  EXPECT_EQ(fed.screen.find("e1l1.map  "), std::string::npos);
}

TEST(completed, many_names_are_listed_only_when_asked) {
  std::vector<directory_entry> many;
  // The numbers run from 100 to 200, which makes 101 names. The last one matters: without m200.map
  // all names would begin with "m1", and the first Tab would lengthen the line.
  for (int i = 100; i <= 200; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'm');
    many.push_back({name + ".map", false});
  }
  fed_entry fed = feed("m\t\t", entry_kind::file_name, 80, {{".", many}});
  EXPECT_NE(fed.screen.find("\nDisplay all 101 possibilities? (y or n)"), std::string::npos);
  fed.screen.clear();
  (void)feed_byte(fed.edit, fed.setup, 'x', fed.screen);  // neither answer: still asked
  (void)feed_byte(fed.edit, fed.setup, 'n', fed.screen);
  // After n no name is listed, the prompt and line come back, and the line is unchanged: neither x
  // nor n was typed into it.
  EXPECT_EQ(fed.screen.find("m150.map"), std::string::npos);
  EXPECT_NE(fed.screen.find("name: m"), std::string::npos);
  EXPECT_EQ(line_text(fed.edit), "m");
  fed.screen.clear();
  // Both Tabs are needed again, since the answer ended the earlier pair; y then lists the names.
  for (const char byte : {'\t', '\t', 'y'}) {
    (void)feed_byte(fed.edit, fed.setup, static_cast<unsigned char>(byte), fed.screen);
  }
  EXPECT_NE(fed.screen.find("m150.map"), std::string::npos);
  EXPECT_EQ(line_text(fed.edit), "m");
  // The interrupt key at the question ends the run, as at the line.
  for (const char byte : {'\t', '\t'}) {
    (void)feed_byte(fed.edit, fed.setup, static_cast<unsigned char>(byte), fed.screen);
  }
  // The question is still open here, so the byte goes through its own handling and not through the
  // line's.
  EXPECT_EQ(feed_byte(fed.edit, fed.setup, 0x03, fed.screen), edit_step::interrupt);
}

// At "Display all N possibilities?": the question drawn again where the line would be, and
// the terminal's keys as at the line.
fed_entry asked_about_many(const terminal_keys& keys) {
  // The same 101 names as in the test above, sharing no more than "m", so two Tabs lead straight
  // to the question.
  std::vector<directory_entry> many;
  for (int i = 100; i <= 200; ++i) {
    // Appended, not added up: g++ 12 sees a false overlap in "m" + std::string.
    std::string name = "m";
    name += std::to_string(i);
    name += ".map";
    many.push_back({name, false});
  }
  fed_entry fed = feed("m\t\t", entry_kind::file_name, 80, {{".", many}});
  // Set after the question has come up: the bytes that lead there are typed with the usual keys,
  // and the case's own keys apply to the answer alone.
  fed.setup.keys = keys;
  return fed;
}

TEST(completed, the_question_is_drawn_again_after_a_resize_and_fg) {
  for (const bool fresh_line : {false, true}) {
    fed_entry fed = asked_about_many(usual_keys);
    fed.setup.columns = 30;
    fed.screen.clear();
    draw_again(fed.edit, fed.setup, fresh_line, fed.screen);
    terminal_model shown(30);
    shown.write(fed.screen);
    EXPECT_EQ(shown.text(shown.row - 1) + shown.text(shown.row),
              "Display all 101 possibilities? (y or n)");
    EXPECT_EQ(fed.screen.find("name:"), std::string::npos);
    // Still asked: y lists the names.
    fed.screen.clear();
    (void)feed_byte(fed.edit, fed.setup, 'y', fed.screen);
    EXPECT_NE(fed.screen.find("m150.map"), std::string::npos);
  }
}

// The bytes are typed at the open question, and the keys may differ from row to row.
struct question_case {
  const char* name;
  terminal_keys keys;
  std::string bytes;
  edit_step step;
  // Whether the question is still open afterwards. It stays open on a signal key, which lets a
  // stopped program draw it again when it goes on.
  bool still_asked;
};

class asked_question : public testing::TestWithParam<question_case> {};

// Unlike feed(), the loop does not stop at a step other than editing, so the step compared is that
// of the row's last byte.
TEST_P(asked_question, takes_the_terminals_keys) {
  const question_case& c = GetParam();
  fed_entry fed = asked_about_many(c.keys);
  edit_step step = edit_step::editing;
  for (const char byte : c.bytes) {
    step = feed_byte(fed.edit, fed.setup, static_cast<unsigned char>(byte), fed.screen);
  }
  EXPECT_EQ(step, c.step);
  EXPECT_EQ(fed.edit.asked.has_value(), c.still_asked);
  // Whatever the answer was, none of its bytes may end up in the line.
  EXPECT_EQ(line_text(fed.edit), "m");
}

// stty intr undef erase ^X
const terminal_keys no_interrupt{0x18, 0x15, 0x17, 0x04, 0, 0x1C, 0x1A};

// The zero byte needs a string made with a length, as a literal would end there. It must not match
// the interrupt key, whose field is 0 because it is unset. In the last row "\x1bOy" is one key; a
// question that looked at single bytes would take its y for a yes.
INSTANTIATE_TEST_SUITE_P(
    answers, asked_question,
    testing::Values(
        question_case{"ctrl_c_interrupts", usual_keys, "\x03", edit_step::interrupt, true},
        question_case{"ctrl_backslash_quits", usual_keys, "\x1c", edit_step::quit, true},
        question_case{"ctrl_z_stops", usual_keys, "\x1a", edit_step::stop, true},
        question_case{"the_erase_key_says_no", no_interrupt, "\x18", edit_step::editing, false},
        question_case{"an_unset_interrupt_key_is_no_zero_byte", no_interrupt, std::string(1, '\0'),
                      edit_step::editing, true},
        question_case{"a_cursor_key_is_ignored_whole", usual_keys, "\x1bOy", edit_step::editing,
                      true}),
    [](const testing::TestParamInfo<question_case>& info) { return std::string(info.param.name); });

// A row for complete_word alone, with no editor or screen. The quoting style is a field, so the
// Windows rules are tested on every platform.
struct word_case {
  const char* name;
  name_quoting style;
  std::string before;     // the line before the cursor
  std::string completed;  // what a Tab makes of it
  std::size_t names;      // how many names the word may become
};

// Its rows share one listing, which the test builds anew each time.
class completed_word_of : public testing::TestWithParam<word_case> {};

// Names with blanks complete quoted, the way a shell does: escaped, or inside the quote that
// was typed, which a finished name closes.
TEST_P(completed_word_of, is_quoted_as_the_entry_takes_it_back) {
  const std::map<std::string, std::vector<directory_entry>> folders = {
      {".",
       {{"room.map", false},
        {"My Level.map", false},
        {"My Maps", true},
        {"e1l1.map", false},
        {"e1l2.map", false},
        {"it's.map", false},
        {"ch\xc3\xa9.map", false},
        {"ch\xc3\xa8.map", false},
        {"ab.map", false},
        {"ac.map", false},
        {"two\nlines.map", false},
        {"'quoted.map", false},
        // The longest name that the open takes, and a directory with room for one byte
        // after its separator; each of the other two is a byte too long.
        {std::string(123, 'l') + ".map", false},
        {std::string(124, 'l') + ".map", false},
        {std::string(125, 'l'), true},
        {std::string(126, 'l'), true}}},
      {"My Maps/", {{"big room.map", false}}},
      {"My Maps\\", {{"big room.map", false}}},
      // Windows' other folder forms: a drive's current folder, the current drive's root, a
      // share, and names passed to the system as they are.
      {"C:", {{"maps", true}}},
      {"\\", {{"maps", true}}},
      {"\\\\srv\\sh\\", {{"u.map", false}}},
      {"//srv/sh/", {{"docs", true}}},
      {"\\\\?\\C:\\maps\\", {{"mine", true}}},
      {"\\\\?\\C:\\maps/", {{"mine", true}}},
      {"\\\\?\\UNC\\srv\\sh\\", {{"u.map", false}}}};
  const word_case& c = GetParam();
  const completed_word done = complete_word(c.before, c.style, [&](const std::string& dir) {
    const auto found = folders.find(dir);
    return found == folders.end() ? std::vector<directory_entry>{} : found->second;
  });
  EXPECT_EQ(done.before, c.completed);
  EXPECT_EQ(done.names.size(), c.names);
}

constexpr name_quoting posix = name_quoting::posix;
constexpr name_quoting windows = name_quoting::windows;

INSTANTIATE_TEST_SUITE_P(
    words, completed_word_of,
    testing::Values(
        word_case{"one_file", posix, "r", "room.map ", 1},
        word_case{"a_common_start_with_a_blank_escaped", posix, "My", "My\\ ", 2},
        word_case{"an_escaped_blank_goes_on", posix, "My\\ L", "My\\ Level.map ", 1},
        word_case{"inside_single_quotes_closed", posix, "'My L", "'My Level.map' ", 1},
        word_case{"inside_double_quotes_closed", posix, "\"My L", "\"My Level.map\" ", 1},
        word_case{"a_directory_escaped", posix, "My\\ M", "My\\ Maps/", 1},
        word_case{"a_directory_leaves_its_quote_open", posix, "'My M", "'My Maps/", 1},
        word_case{"inside_a_quoted_directory", posix, "'My Maps/b", "'My Maps/big room.map' ", 1},
        word_case{"a_quote_in_a_name_escaped", posix, "it", "it\\'s.map ", 1},
        word_case{"a_quote_in_single_quotes", posix, "'it", "'it'\\''s.map' ", 1},
        // A quote open at the cursor inside a word is first a byte of the name; at the start
        // of a word it opens, unless only a name that starts with it matches.
        word_case{"an_apostrophe_typed_escaped", posix, "it'", "it\\'s.map ", 1},
        word_case{"a_quote_that_starts_a_name", posix, "'q", "\\'quoted.map ", 1},
        word_case{"no_name_too_long_for_the_open", posix, "l", std::string(123, 'l'), 2},
        word_case{"as_far_as_the_names_agree", posix, "e", "e1l", 2},
        word_case{"never_half_a_character", posix, "c", "ch", 2},
        word_case{"nothing_to_add", posix, "a", "a", 2}, word_case{"no_name", posix, "x", "x", 0},
        word_case{"no_name_that_holds_a_line_end", posix, "tw", "tw", 0},
        word_case{"earlier_words_stay", posix, "5 'My L", "5 'My Level.map' ", 1},
        word_case{"a_blank_opens_a_quote_on_windows", windows, "my", "\"My ", 2},
        word_case{"inside_quotes_on_windows", windows, "\"My L", "\"My Level.map\" ", 1},
        word_case{"a_folder_with_a_backslash", windows, "\"My M", "\"My Maps\\", 1},
        word_case{"inside_a_quoted_folder", windows, "\"My Maps\\b", "\"My Maps\\big room.map\" ",
                  1},
        word_case{"after_a_quote_inside_the_word", windows, "\"My Maps\"\\b",
                  "\"My Maps\\big room.map\" ", 1},
        word_case{"in_any_case_spelled_as_named", windows, "R", "room.map ", 1},
        word_case{"a_quote_needs_no_escape_on_windows", windows, "it", "it's.map ", 1},
        word_case{"a_drives_current_folder", windows, "C:ma", "C:maps\\", 1},
        word_case{"the_current_drives_root", windows, "\\ma", "\\maps\\", 1},
        word_case{"a_share", windows, "\\\\srv\\sh\\u", "\\\\srv\\sh\\u.map ", 1},
        word_case{"a_share_with_slashes_keeps_them", windows, "//srv/sh/", "//srv/sh/docs/", 1},
        word_case{"a_name_taken_as_it_is", windows, "\\\\?\\C:\\maps\\m", "\\\\?\\C:\\maps\\mine\\",
                  1},
        word_case{"where_a_slash_separates_nothing", windows, "\\\\?\\C:\\maps/m",
                  "\\\\?\\C:\\maps/m", 0},
        word_case{"a_share_taken_as_it_is", windows, "\\\\?\\UNC\\srv\\sh\\u",
                  "\\\\?\\UNC\\srv\\sh\\u.map ", 1}),
    [](const testing::TestParamInfo<word_case>& info) { return std::string(info.param.name); });

TEST(name_listing, pads_by_columns_not_bytes) {
  const std::vector<directory_entry> names = {{"cha\xc3\xaene.map", false}, {"chaton.map", false}};
  EXPECT_EQ(listing(names, 80, name_quoting::posix), "cha\xc3\xaene.map  chaton.map\n");
}

TEST(name_listing, a_narrow_window_shows_every_name_in_its_column) {
  const std::vector<directory_entry> names = {
      {"cha\xc3\xaene.map", false}, {"chaise.map", false}, {"chalet.map", false},
      {"chance.map", false},        {"charme.map", false}, {"ch\xc3\xa9rie.map", false}};
  terminal_model shown(30);
  shown.write(listing(names, 30, name_quoting::posix));
  EXPECT_EQ(shown.text(0), "cha\xc3\xaene.map  chaise.map");
  EXPECT_EQ(shown.text(1), "chalet.map  chance.map");
  EXPECT_EQ(shown.text(2), "charme.map  ch\xc3\xa9rie.map");
  EXPECT_EQ(shown.rows(), 4);
}

TEST(name_listing, wide_names_and_controls_take_their_columns) {
  const std::vector<directory_entry> names = {
      {"\xe6\x97\xa5.map", false}, {"a\x07.map", false}, {"dir", true}};
  EXPECT_EQ(listing(names, 80, name_quoting::posix), "\xe6\x97\xa5.map     a\\x07.map  dir/\n");
  EXPECT_EQ(listing(names, 80, name_quoting::windows), "\xe6\x97\xa5.map     a\\x07.map  dir\\\n");
}

TEST(name_listing, a_format_character_is_listed_escaped) {
  EXPECT_EQ(listing({{"a\xe2\x80\xaepam.txt", false}}, 80, name_quoting::posix),
            "a\\xE2\\x80\\xAEpam.txt\n");
}

// Text as stored, the text that is drawn for it, and the number of columns the drawn form takes.
struct width_case {
  const char* name;
  std::string text;
  std::string shown;
  int width;
};

class drawn_text : public testing::TestWithParam<width_case> {};

// Checks both functions on the same text, since the cursor is placed by the width and would be off
// if it disagreed with what was drawn.
TEST_P(drawn_text, shows_and_measures) {
  EXPECT_EQ(shown_text(GetParam().text), GetParam().shown);
  EXPECT_EQ(shown_width(GetParam().text), GetParam().width);
}

// An escaped byte takes four columns, so the four format characters of three bytes each come to
// 48, and "a" with eight escaped bytes to 33. A combining mark and a trailing jamo add nothing to
// the character before them. Bytes that form no valid character, such as overlong forms,
// surrogates and characters cut short, are escaped one by one.
INSTANTIATE_TEST_SUITE_P(
    texts, drawn_text,
    testing::Values(width_case{"ascii", "room.map", "room.map", 8},
                    width_case{"accented", "ch\xc3\xa2teau", "ch\xc3\xa2teau", 7},
                    width_case{"combining", "e\xcc\x81", "e\xcc\x81", 1},
                    width_case{"wide", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", 4},
                    // Emoji and symbols that terminals draw wide: a rocket, an umbrella, a
                    // check mark and a star.
                    width_case{"wide_emoji", "\xf0\x9f\x9a\x80\xe2\x98\x94\xe2\x9c\x85\xe2\xad\x90",
                               "\xf0\x9f\x9a\x80\xe2\x98\x94\xe2\x9c\x85\xe2\xad\x90", 8},
                    width_case{"hangul_syllable_and_trailing_jamo", "\xea\xb0\x80\xe1\x86\xa8",
                               "\xea\xb0\x80\xe1\x86\xa8", 2},
                    width_case{"controls", "a\x1b\x7f", "a\\x1B\\x7F", 9},
                    width_case{"c1_control", "\xc2\x85", "\\xC2\\x85", 8},
                    width_case{"stray_and_overlong_bytes", "\xff\xc0\xaf", "\\xFF\\xC0\\xAF", 12},
                    width_case{"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80", 12},
                    width_case{"cut_short", "\xe6\x97", "\\xE6\\x97", 8},
                    // Format characters and separators, each of which would change how the
                    // terminal lays out what follows: an override, an isolate, a zero-width
                    // space, a byte order mark, a soft hyphen, a line separator and a tag.
                    width_case{"format_characters",
                               "\xe2\x80\xae\xe2\x81\xa6\xe2\x80\x8b\xef\xbb\xbf",
                               "\\xE2\\x80\\xAE\\xE2\\x81\\xA6\\xE2\\x80\\x8B\\xEF\\xBB\\xBF", 48},
                    width_case{"soft_hyphen_and_separators", "a\xc2\xad\xe2\x80\xa8\xe2\x80\xa9",
                               "a\\xC2\\xAD\\xE2\\x80\\xA8\\xE2\\x80\\xA9", 33},
                    width_case{"tag", "\xf3\xa0\x80\x81", "\\xF3\\xA0\\x80\\x81", 16},
                    // Their neighbours are characters like any other: a no-break space, a
                    // hyphen, and U+202F, the narrow no-break space just after the overrides.
                    width_case{"spaces_and_dashes_kept", "\xc2\xa0\xe2\x80\x90\xe2\x80\xaf",
                               "\xc2\xa0\xe2\x80\x90\xe2\x80\xaf", 3}),
    [](const testing::TestParamInfo<width_case>& info) { return std::string(info.param.name); });

}  // namespace
