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
};

// Takes one byte and adds the keys that it completes to `keys`. Escape sequences come whole
// in the forms that xterm, the Linux console, tmux and screen send; any the editor has no
// use for is one key that does nothing, however long. `terminal` names the erase, kill,
// word erase, end of input and signal keys.
void decode_byte(key_decoder& decoder, unsigned char byte, const terminal_keys& terminal,
                 std::vector<key>& keys);

// What an entry is edited with: its prompt (one line), the terminal's width and keys, and
// the directory listing that completion reads.
struct editor_setup {
  std::string prompt;
  entry_kind kind = entry_kind::offset;
  int columns = 80;
  terminal_keys keys{};
  std::function<std::vector<directory_entry>(const std::string& dir)> list_directory;
  name_quoting quoting = quoting_of_names();
};

// One entry's line as it is edited, and what the screen shows of it.
struct line_edit {
  std::string line;        // the bytes as typed
  std::size_t cursor = 0;  // a byte offset at the start of a character
  int cursor_row = 0;      // the rows from the prompt's down to the cursor's, as drawn
  key_decoder decoder;
  // The line and cursor that the last Tab left, so that a second Tab in a row lists names.
  std::optional<std::pair<std::string, std::size_t>> last_tab;
  // Names waiting for the answer to "Display all N possibilities?".
  std::optional<std::vector<directory_entry>> asked;
};

enum class edit_step { editing, entered, ended, interrupt, quit, stop };

// Draws the prompt at the start of a fresh line, into `screen`.
void start_edit(line_edit& edit, const editor_setup& setup, std::string& screen);
// Takes one byte of input; what the screen is to show goes to `screen`. After `entered`,
// `edit.line` holds the line, and the cursor is on the next one.
edit_step feed_byte(line_edit& edit, const editor_setup& setup, unsigned char byte,
                    std::string& screen);
// Draws prompt and line again: after a new width in `setup`, which the terminal may have
// rewrapped the rows to, or, with `fresh_line`, from the start of the row the cursor is on.
void draw_again(line_edit& edit, const editor_setup& setup, bool fresh_line, std::string& screen);

enum class edited_line {
  read,   // `line` holds the line, with its line feed
  ended,  // the input has ended: Ctrl-D on an empty line, or the terminal is gone
};

// Draws `prompt` and reads one edited line into `line`, at the terminal, where
// terminal_edits_lines says that the entries are edited. Every byte comes out as typed.
edited_line read_edited_line(std::string_view prompt, entry_kind kind, std::string& line);
