// Line entries edited at a terminal as in a shell: the keys decoded from the bytes that
// terminals send, the line and its editing commands, Tab completion, and the line drawn for
// the terminal's width, across rows where it is longer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/name_quoting.h"
#include "platform/directory.h"
#include "platform/terminal.h"

// Only a file name entry completes with Tab.
enum class entry_kind { file_name, offset };

enum class key_action {
  insert,  // the key's text goes into the line
  left,
  right,
  home,
  end,
  erase_before,  // Backspace: the character before the cursor
  erase_under,   // Delete: the character under the cursor
  end_or_erase,  // Ctrl-D: the end of the input on an empty line, else as Delete
  kill_line,     // Ctrl-U
  erase_word,    // Ctrl-W: the word before the cursor
  complete,      // Tab
  enter,
  interrupt,  // the terminal's signal keys, which are keys while the run has it raw
  quit,
  stop,
  nothing,  // a key with no use here, such as PageUp or a function key
};

struct key {
  key_action action;
  std::string text;  // for insert: one character, or a byte that is none
};

// The bytes of a key that is still coming: an escape sequence or a character of several
// bytes.
struct key_decoder {
  std::string pending;
  bool too_long = false;  // the sequence coming is longer than any key: it does nothing
};

// Takes one byte and adds the keys that it completes to `keys`. Escape sequences are read
// as ECMA-48 defines them (CSI with parameter, intermediate and final bytes; SS3 with its
// modifier digits), with rxvt's finals after a number (`ESC [ 7 $`); any the editor has no
// use for is one key that does nothing, however long, and a byte that cannot continue a
// sequence is a key of its own. A byte that rules out a character, as its second byte can,
// makes the bytes so far units of their own at once. `terminal` names the erase, kill, word erase,
// end of input and signal keys.
void decode_byte(key_decoder& decoder, unsigned char byte, const terminal_keys& terminal,
                 std::vector<key>& keys);
// Whether the decoder holds an escape that more bytes may continue, which a key of its own
// ends once no byte has come for a while (escape_wait_ms).
bool escape_waiting(const key_decoder& decoder);
constexpr int escape_wait_ms = 400;
// No byte came within that time: the escape and what followed it is one key that does
// nothing.
void decode_timeout(key_decoder& decoder, std::vector<key>& keys);

// What an entry is edited with: its prompt (one line), the terminal's width and keys, and
// the directory listing that completion reads.
struct editor_setup {
  std::string prompt;
  entry_kind kind = entry_kind::offset;
  int columns = 80;
  terminal_keys keys{};
  std::function<std::vector<directory_entry>(const std::string& dir)> list_directory;
  name_quoting quoting = quoting_of_names();
  int rows = 0;  // the window's height; 0: as many as any line takes
};

// A row and column from the prompt's first row and column.
struct screen_position {
  int row = 0;
  int col = 0;
  bool operator==(const screen_position&) const = default;
};

// What one drawn piece of prompt or line shows and where: a character, or one character of
// a unit shown escaped, which wraps apart from the rest of it.
struct drawn_glyph {
  std::string shown;
  int width = 0;
  screen_position at;  // a zero-width glyph sits after the one before it, on its row
};

// Prompt and line as laid out for a width, kept from key to key so that a key lays out
// again only what it changed.
struct line_layout {
  int columns = 0;  // 0: nothing laid out yet
  std::string prompt;
  std::vector<drawn_glyph> glyphs;       // the prompt's, then the line's
  std::vector<std::size_t> first_glyph;  // by unit of the line
};

// One entry's line as it is edited, and what the screen shows of it.
struct line_edit {
  // The line as typed: each unit a whole UTF-8 character or one byte that is none, so that
  // no edit joins or splits one behind the operator's back.
  std::vector<std::string> units;
  std::size_t cursor = 0;  // a unit index, at the start of a character
  int cursor_row = 0;      // the rows from the prompt's down to the cursor's, as drawn
  // The line's first row still in the window (those above it may have scrolled out of it),
  // and the row after the last one drawn (-1: the line is drawn to its end), so that a line
  // taller than the window shows as many rows as it holds, the cursor's among them.
  int top_row = 0;
  int drawn_end = -1;
  line_layout layout;
  key_decoder decoder;
  // The line and cursor that the last Tab left, so that a second Tab in a row lists names.
  std::optional<std::pair<std::string, std::size_t>> last_tab;
  // Names waiting for the answer to "Display all N possibilities?", and the width that the
  // question was drawn for.
  std::optional<std::vector<directory_entry>> asked;
  int asked_columns = 0;
};

// The line's bytes.
std::string line_text(const line_edit& edit);

enum class edit_step { editing, entered, ended, interrupt, quit, stop };

// Draws the prompt at the start of a fresh line, into `screen`.
void start_edit(line_edit& edit, const editor_setup& setup, std::string& screen);
// Takes one byte of input; what the screen is to show goes to `screen`. After `entered`,
// the line holds what was entered, and the cursor is on the next one.
edit_step feed_byte(line_edit& edit, const editor_setup& setup, unsigned char byte,
                    std::string& screen);
// Takes one decoded key, as feed_byte does each that a byte completes.
edit_step feed_key(line_edit& edit, const editor_setup& setup, const key& k, std::string& screen);
// No byte came for escape_wait_ms while an escape was waiting.
edit_step feed_timeout(line_edit& edit, const editor_setup& setup, std::string& screen);
// Draws prompt and line (or the question about a listing) again: after a new width in
// `setup`, which the terminal may or may not have rewrapped its rows to, or, with
// `fresh_line`, from the start of the row the cursor is on.
void draw_again(line_edit& edit, const editor_setup& setup, bool fresh_line, std::string& screen);

enum class edited_line {
  read,   // `line` holds the line, with its line feed
  ended,  // the input has ended: Ctrl-D on an empty line, or the terminal is gone
};

// Draws `prompt` and reads one edited line into `line`, at the terminal that `terminal` has
// taken, where terminal_edits_lines says that the entries are edited. Every byte comes out as
// typed.
edited_line read_edited_line(const terminal_mode_scope& terminal, std::string_view prompt,
                             entry_kind kind, std::string& line);
