// The line editor of the entries: key decoding, editing, completion and drawing as bytes,
// and the loop that runs them on the terminal's input.
#include "console/line_editor.h"

#include <algorithm>
#include <iostream>

#include "console/completion.h"
#include "console/entry_text.h"
#include "console/text_width.h"
#include "platform/standard_input.h"

namespace {

constexpr unsigned char escape = 0x1B;

// More names than this are listed only when the operator asks for them, as shells do.
constexpr std::size_t names_listed_unasked = 100;

// The sequences that the editor acts on, with and without their first byte ESC; every other
// one does nothing.
struct bound_sequence {
  std::string_view bytes;
  key_action action;
};
constexpr bound_sequence bound_sequences[] = {
    {"[C", key_action::right},        {"OC", key_action::right}, {"[D", key_action::left},
    {"OD", key_action::left},         {"[H", key_action::home},  {"OH", key_action::home},
    {"[1~", key_action::home},        {"[7~", key_action::home}, {"[F", key_action::end},
    {"OF", key_action::end},          {"[4~", key_action::end},  {"[8~", key_action::end},
    {"[3~", key_action::erase_under},
};

key_action sequence_action(std::string_view sequence) {
  for (const bound_sequence& bound : bound_sequences) {
    if (sequence.substr(1) == bound.bytes) {
      return bound.action;
    }
  }
  return key_action::nothing;
}

// Whether `pending`, which starts with ESC, is a whole sequence (1), still coming (0), or
// cut short by its last byte, which is no part of it (-1). A sequence is ESC [ with
// parameter and intermediate bytes up to its final one, ESC [ [ and one more (the Linux
// console's F1 to F5), ESC O and one more, or ESC and a printable ASCII byte, as Alt and a
// letter send it. ESC before a control key or a character beyond ASCII leaves that key.
int sequence_state(std::string_view pending) {
  const std::size_t n = pending.size();
  if (n < 2) {
    return 0;
  }
  if (pending[1] == 'O') {
    return n == 3 ? 1 : 0;
  }
  if (pending[1] != '[') {
    const auto second = static_cast<unsigned char>(pending[1]);
    return second >= 0x20 && second <= 0x7E ? 1 : -1;
  }
  if (n >= 3 && pending[2] == '[') {
    return n == 4 ? 1 : 0;
  }
  if (n == 2) {
    return 0;
  }
  const auto last = static_cast<unsigned char>(pending[n - 1]);
  if (last >= 0x40 && last <= 0x7E) {
    return 1;
  }
  return last >= 0x20 && last <= 0x3F ? 0 : -1;
}

key control_key(unsigned char byte, const terminal_keys& terminal) {
  const auto is = [byte](unsigned char k) { return k != 0 && byte == k; };
  // The signal keys first: they may be any byte the operator chose.
  if (is(terminal.interrupt)) {
    return {key_action::interrupt, {}};
  }
  if (is(terminal.quit)) {
    return {key_action::quit, {}};
  }
  if (is(terminal.stop)) {
    return {key_action::stop, {}};
  }
  if (is(terminal.erase) || byte == 0x7F || byte == '\b') {
    return {key_action::erase_before, {}};
  }
  if (is(terminal.kill_line) || byte == 0x15) {
    return {key_action::kill_line, {}};
  }
  if (is(terminal.erase_word) || byte == 0x17) {
    return {key_action::erase_word, {}};
  }
  if (is(terminal.end_of_input) || byte == 0x04) {
    return {key_action::end_or_erase, {}};
  }
  switch (byte) {
    case 0x01:
      return {key_action::home, {}};
    case 0x05:
      return {key_action::end, {}};
    case 0x02:
      return {key_action::left, {}};
    case 0x06:
      return {key_action::right, {}};
    case '\t':
      return {key_action::complete, {}};
    case '\r':
    case '\n':
      return {key_action::enter, {}};
    default:
      break;
  }
  if (byte < 0x20) {
    return {key_action::nothing, {}};
  }
  return {key_action::insert, std::string(1, static_cast<char>(byte))};
}

}  // namespace

void decode_byte(key_decoder& decoder, unsigned char byte, const terminal_keys& terminal,
                 std::vector<key>& keys) {
  std::string& pending = decoder.pending;
  if (!pending.empty() && static_cast<unsigned char>(pending[0]) == escape) {
    pending.push_back(static_cast<char>(byte));
    const int state = sequence_state(pending);
    if (state == 0) {
      return;
    }
    if (state == 1) {
      keys.push_back({sequence_action(pending), {}});
      pending.clear();
      return;
    }
    // What came before this byte is dropped whole, and the byte starts a key of its own.
    keys.push_back({key_action::nothing, {}});
    pending.clear();
  } else if (!pending.empty()) {
    if ((byte & 0xC0) == 0x80) {
      pending.push_back(static_cast<char>(byte));
      if (pending.size() == lead_length(static_cast<unsigned char>(pending[0]))) {
        keys.push_back({key_action::insert, std::exchange(pending, {})});
      }
      return;
    }
    // A character cut short: its bytes go into the line as they came, one by one.
    for (const char b : std::exchange(pending, {})) {
      keys.push_back({key_action::insert, std::string(1, b)});
    }
  }
  if (byte == escape || lead_length(byte) > 1) {
    pending.push_back(static_cast<char>(byte));
    return;
  }
  keys.push_back(byte < 0x20 || byte == 0x7F
                     ? control_key(byte, terminal)
                     : key{key_action::insert, std::string(1, static_cast<char>(byte))});
}

namespace {

struct position {
  int row = 0;
  int col = 0;
  bool operator==(const position&) const = default;
};

// Where prompt and line land on the screen, as the terminal wraps them at `columns`; a wide
// character that does not fit at the end of a row goes to the next, as terminals put it.
struct layout {
  std::string text;       // what draws them
  position end;           // where the cursor is once `text` is written, at a full row's end
                          // on the next row
  bool full_row = false;  // the text ends at a row's last column: the cursor waits there
  position cursor;        // where the line's cursor is
};

layout lay_out(std::string_view prompt, std::string_view line, std::size_t cursor, int columns) {
  layout l;
  position at;
  const auto next_fits = [&](int width) { return width == 0 || at.col + width <= columns; };
  const auto place = [&](std::string_view shown, int width) {
    if (!next_fits(width)) {
      ++at.row;
      at.col = 0;
    }
    l.text += shown;
    at.col += width;
  };
  const auto place_text = [&](std::string_view text, std::size_t cursor_at) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t length = unit_length(text, i);
      const drawn_unit drawn = draw_unit(text.substr(i, length));
      const bool escaped = drawn_escaped(text.substr(i, length));
      if (i == cursor_at) {
        const int first = escaped ? 1 : drawn.width;
        l.cursor = next_fits(first) ? at : position{at.row + 1, 0};
      }
      if (escaped) {
        // Shown escaped: plain characters that wrap one by one.
        for (const char c : drawn.shown) {
          place(std::string_view(&c, 1), 1);
        }
      } else {
        place(drawn.shown, drawn.width);
      }
      i += length;
    }
  };
  place_text(prompt, std::string_view::npos);
  place_text(line, cursor);
  l.full_row = at.col >= columns;
  l.end = l.full_row ? position{at.row + 1, 0} : at;
  if (cursor >= line.size()) {
    l.cursor = l.end;
  }
  return l;
}

std::string csi(int count, char command) {
  return count <= 0 ? std::string() : "\x1b[" + std::to_string(count) + command;
}

layout current_layout(const line_edit& edit, const editor_setup& setup) {
  return lay_out(setup.prompt, edit.line, edit.cursor, std::max(setup.columns, 1));
}

// Prompt and line drawn whole from the prompt's first row, the cursor put where it belongs.
void draw(line_edit& edit, const editor_setup& setup, std::string& screen) {
  const layout l = current_layout(edit, setup);
  screen += csi(edit.cursor_row, 'A');
  screen += "\r\x1b[J";
  screen += l.text;
  if (l.full_row) {
    screen += "\r\n";  // the terminal waits at the row's end; the cursor is on the next row
  }
  if (!(l.cursor == l.end)) {
    screen += csi(l.end.row - l.cursor.row, 'A');
    screen += "\r";
    screen += csi(l.cursor.col, 'C');
  }
  edit.cursor_row = l.cursor.row;
}

// From the cursor to a fresh line below the line's end.
void leave_line(line_edit& edit, const editor_setup& setup, std::string& screen) {
  const layout l = current_layout(edit, setup);
  screen += csi(l.end.row - edit.cursor_row, 'B');
  screen += "\n";
  edit.cursor_row = 0;
}

// The start of the character before `at`, and the end of the one at `at`, where a
// character is a unit with the zero-width units after it.
std::size_t character_before(std::string_view line, std::size_t at) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < at;) {
    const std::size_t length = unit_length(line, i);
    if (draw_unit(line.substr(i, length)).width != 0 || i == 0) {
      start = i;
    }
    i += length;
  }
  return start;
}

std::size_t character_after(std::string_view line, std::size_t at) {
  if (at >= line.size()) {
    return at;
  }
  std::size_t end = at + unit_length(line, at);
  while (end < line.size() && draw_unit(line.substr(end, unit_length(line, end))).width == 0) {
    end += unit_length(line, end);
  }
  return end;
}

void list_names(line_edit& edit, const editor_setup& setup,
                const std::vector<directory_entry>& names, std::string& screen) {
  leave_line(edit, setup, screen);
  screen += listing(names, setup.columns);
  draw(edit, setup, screen);
}

void complete(line_edit& edit, const editor_setup& setup, std::string& screen) {
  if (setup.kind != entry_kind::file_name) {
    return;
  }
  const std::string before = edit.line.substr(0, edit.cursor);
  const completed_word done = complete_word(before, setup.quoting, setup.list_directory);
  const std::vector<directory_entry>& names = done.names;
  if (names.empty()) {
    return;
  }
  const auto state = std::make_pair(edit.line, edit.cursor);
  if (done.before != before) {
    edit.line.replace(0, edit.cursor, done.before);
    edit.cursor = done.before.size();
    edit.last_tab = std::make_pair(edit.line, edit.cursor);
    draw(edit, setup, screen);
    return;
  }
  // A second Tab in a row, with nothing typed between, lists the names; a first never does.
  if (edit.last_tab != state) {
    edit.last_tab = state;
    return;
  }
  edit.last_tab.reset();
  if (names.size() > names_listed_unasked) {
    leave_line(edit, setup, screen);
    screen += "Display all " + std::to_string(names.size()) + " possibilities? (y or n)";
    edit.asked = names;
    return;
  }
  list_names(edit, setup, names, screen);
}

// The answer to "Display all N possibilities?": y or a blank lists them, n or Backspace
// does not, and every other key is ignored; the interrupt key is taken before.
void answer_listing(line_edit& edit, const editor_setup& setup, unsigned char byte,
                    std::string& screen) {
  if (byte == 'y' || byte == 'Y' || byte == ' ') {
    const std::vector<directory_entry> names = std::move(*edit.asked);
    edit.asked.reset();
    screen += "\n";
    screen += listing(names, setup.columns);
    edit.cursor_row = 0;
    draw(edit, setup, screen);
  } else if (byte == 'n' || byte == 'N' || byte == 0x7F || byte == '\b') {
    edit.asked.reset();
    screen += "\n";
    edit.cursor_row = 0;
    draw(edit, setup, screen);
  }
}

void insert(line_edit& edit, const editor_setup& setup, const std::string& text,
            std::string& screen) {
  const bool at_end = edit.cursor == edit.line.size();
  edit.line.insert(edit.cursor, text);
  edit.cursor += text.size();
  const layout l = current_layout(edit, setup);
  // At the end of a row that still has room, the character alone is enough.
  if (at_end && l.end.row == edit.cursor_row && !l.full_row) {
    screen += draw_unit(text).shown;
    return;
  }
  draw(edit, setup, screen);
}

void erase(line_edit& edit, std::size_t from, std::size_t to) {
  edit.line.erase(from, to - from);
  edit.cursor = from;
}

edit_step act(line_edit& edit, const editor_setup& setup, const key& k, std::string& screen) {
  const std::size_t before = edit.cursor;
  const std::string line_before = edit.line;
  switch (k.action) {
    case key_action::insert:
      insert(edit, setup, k.text, screen);
      break;
    case key_action::left:
      edit.cursor = character_before(edit.line, edit.cursor);
      break;
    case key_action::right:
      edit.cursor = character_after(edit.line, edit.cursor);
      break;
    case key_action::home:
      edit.cursor = 0;
      break;
    case key_action::end:
      edit.cursor = edit.line.size();
      break;
    case key_action::erase_before:
      if (edit.cursor > 0) {
        erase(edit, character_before(edit.line, edit.cursor), edit.cursor);
      }
      break;
    case key_action::end_or_erase:
      if (edit.line.empty()) {
        return edit_step::ended;
      }
      [[fallthrough]];
    case key_action::erase_under:
      erase(edit, edit.cursor, character_after(edit.line, edit.cursor));
      break;
    case key_action::kill_line:
      erase(edit, 0, edit.line.size());
      break;
    case key_action::erase_word: {
      std::size_t start = edit.cursor;
      while (start > 0 && is_blank(edit.line[start - 1])) {
        --start;
      }
      while (start > 0 && !is_blank(edit.line[start - 1])) {
        --start;
      }
      erase(edit, start, edit.cursor);
      break;
    }
    case key_action::complete:
      complete(edit, setup, screen);
      return edit_step::editing;
    case key_action::enter:
      leave_line(edit, setup, screen);
      return edit_step::entered;
    // The signal keys leave the line first, so that the shell's text after them goes below
    // it, not over the rows after the cursor.
    case key_action::interrupt:
      leave_line(edit, setup, screen);
      return edit_step::interrupt;
    case key_action::quit:
      leave_line(edit, setup, screen);
      return edit_step::quit;
    case key_action::stop:
      leave_line(edit, setup, screen);
      return edit_step::stop;
    case key_action::nothing:
      return edit_step::editing;
  }
  if (k.action != key_action::insert && (edit.cursor != before || edit.line != line_before)) {
    draw(edit, setup, screen);
  }
  return edit_step::editing;
}

}  // namespace

void start_edit(line_edit& edit, const editor_setup& setup, std::string& screen) {
  edit.cursor_row = 0;
  const layout l = current_layout(edit, setup);
  screen += l.text;
  if (l.full_row) {
    screen += "\r\n";
  }
  edit.cursor_row = l.cursor.row;
}

edit_step feed_byte(line_edit& edit, const editor_setup& setup, unsigned char byte,
                    std::string& screen) {
  if (edit.asked) {
    // The interrupt key ends the run here too, as at the line.
    if (byte == setup.keys.interrupt) {
      edit.asked.reset();
      screen += "\n";
      edit.cursor_row = 0;
      return edit_step::interrupt;
    }
    answer_listing(edit, setup, byte, screen);
    return edit_step::editing;
  }
  std::vector<key> keys;
  decode_byte(edit.decoder, byte, setup.keys, keys);
  for (const key& k : keys) {
    const edit_step step = act(edit, setup, k, screen);
    if (k.action != key_action::complete) {
      edit.last_tab.reset();
    }
    if (step != edit_step::editing) {
      return step;
    }
  }
  return edit_step::editing;
}

void draw_again(line_edit& edit, const editor_setup& setup, bool fresh_line, std::string& screen) {
  // A terminal that rewraps its rows to a new width puts the cursor where the new width
  // does; where it does not, the rows above the cursor's stay as they were.
  edit.cursor_row = fresh_line ? 0 : current_layout(edit, setup).cursor.row;
  draw(edit, setup, screen);
}

edited_line read_edited_line(std::string_view prompt, entry_kind kind, std::string& line) {
  editor_setup setup{std::string(prompt), kind, terminal_columns(), keys_of_terminal(),
                     list_directory};
  line_edit edit;
  std::string screen;
  const auto show = [&screen] {
    std::cout << screen << std::flush;
    screen.clear();
  };
  start_edit(edit, setup, screen);
  show();
  for (;;) {
    unsigned char byte = 0;
    const terminal_input input = read_terminal_input(byte);
    if (input == terminal_input::ended) {
      // Ctrl-D is a key here, so the input ends only where the terminal has gone, as when
      // its window is closed: a line that was never entered is no answer.
      return edited_line::ended;
    }
    if (input != terminal_input::byte) {
      setup.columns = terminal_columns();
      // After a stop the shell may have changed the keys, and it has put the cursor on a
      // line of its own or left it on the line's row.
      setup.keys = keys_of_terminal();
      draw_again(edit, setup, input == terminal_input::resumed, screen);
      show();
      continue;
    }
    const edit_step step = feed_byte(edit, setup, byte, screen);
    show();
    switch (step) {
      case edit_step::editing:
        break;
      case edit_step::entered:
        line = edit.line + "\n";
        return edited_line::read;
      case edit_step::ended:
        return edited_line::ended;
      case edit_step::interrupt:
      case edit_step::quit:
        act_on_signal_key(step == edit_step::interrupt ? signal_key::interrupt : signal_key::quit);
        // Still here: the run ignores the signal, and the line goes on below.
        draw_again(edit, setup, true, screen);
        show();
        break;
      case edit_step::stop:
        // Drawn again once the run is back in the foreground, as after any stop.
        act_on_signal_key(signal_key::stop);
        break;
    }
  }
}
