// The line editor of the entries: key decoding, editing, completion and drawing as bytes,
// and the loop that runs them on the terminal's input.
#include "console/line_editor.h"

#include <algorithm>
#include <iostream>

#include "console/completion.h"
#include "console/entry_text.h"
#include "console/text_width.h"

namespace {

constexpr unsigned char escape = 0x1B;

// More names than this are listed only when the operator asks for them, as shells do.
constexpr std::size_t names_listed_unasked = 100;

// The sequences that the editor acts on, without their first byte ESC (O M is the keypad's
// Enter in application keypad mode); every other one does nothing.
struct bound_sequence {
  std::string_view bytes;
  key_action action;
};
constexpr bound_sequence bound_sequences[] = {
    {"[C", key_action::right},        {"OC", key_action::right},       {"[D", key_action::left},
    {"OD", key_action::left},         {"[H", key_action::home},        {"OH", key_action::home},
    {"[1~", key_action::home},        {"[7~", key_action::home},       {"[F", key_action::end},
    {"OF", key_action::end},          {"[4~", key_action::end},        {"[8~", key_action::end},
    {"[3~", key_action::erase_under}, {"[P", key_action::erase_under}, {"OM", key_action::enter},
};

// The keypad's other keys in application mode, ESC O j to ESC O y, are their characters.
constexpr char keypad_first = 'j';
constexpr std::string_view keypad_characters = "*+,-./0123456789";

key sequence_key(std::string_view sequence) {
  const std::string_view bytes = sequence.substr(1);
  if (bytes.size() == 2 && bytes[0] == 'O' && bytes[1] >= keypad_first &&
      bytes[1] < keypad_first + static_cast<int>(keypad_characters.size())) {
    return {key_action::insert,
            std::string(1, keypad_characters[static_cast<std::size_t>(bytes[1] - keypad_first)])};
  }
  for (const bound_sequence& bound : bound_sequences) {
    if (bytes == bound.bytes) {
      return {bound.action, {}};
    }
  }
  return {key_action::nothing, {}};
}

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Whether `pending`, which starts with ESC, is a whole sequence (1), still coming (0), or
// cut short by its last byte, which is no part of it (-1). CSI is ESC [, parameter bytes
// (0x30 to 0x3F), intermediate bytes (0x20 to 0x2F) and a final byte (0x40 to 0x7E); rxvt
// ends one with `$` after a number (Shift and Home as ESC [ 7 $). ESC [ [ and a final byte
// are the Linux console's F1 to F5; SS3 is ESC O, parameter bytes (a modifier, as in
// ESC O 5 R) and a final byte. ESC and any other printable ASCII byte is Alt and a key.
int framed_state(std::string_view pending) {
  const std::size_t n = pending.size();
  if (n < 2) {
    return 0;
  }
  const auto last = static_cast<unsigned char>(pending[n - 1]);
  if (pending[1] == 'O') {
    if (n == 2) {
      return 0;
    }
    return in(last, 0x40, 0x7E) ? 1 : in(last, 0x30, 0x3F) ? 0 : -1;
  }
  if (pending[1] != '[') {
    return in(static_cast<unsigned char>(pending[1]), 0x20, 0x7E) ? 1 : -1;
  }
  if (n == 2) {
    return 0;
  }
  if (pending[2] == '[') {
    return n == 3 ? 0 : in(last, 0x40, 0x7E) ? 1 : -1;
  }
  if (in(last, 0x40, 0x7E)) {
    return 1;
  }
  const std::string_view before = pending.substr(2, n - 3);
  const bool intermediates = std::any_of(before.begin(), before.end(), [](char c) {
    return in(static_cast<unsigned char>(c), 0x20, 0x2F);
  });
  if (last == '$' && !intermediates && !before.empty() &&
      std::all_of(before.begin(), before.end(),
                  [](char c) { return in(static_cast<unsigned char>(c), '0', '9'); })) {
    return 1;
  }
  if (in(last, 0x20, 0x2F)) {
    return 0;
  }
  return in(last, 0x30, 0x3F) && !intermediates ? 0 : -1;
}

// Longer sequences than this are no key any terminal sends, but they are read on to their
// final byte all the same, their middle kept as a few bytes that frame the same way.
constexpr std::size_t longest_sequence = 32;

// A CSI's parameter and intermediate bytes cut to what framed_state looks at: whether the
// parameters are all digits, and whether an intermediate byte has come.
void shorten_sequence(std::string& pending) {
  if (pending.size() <= longest_sequence || pending[1] != '[') {
    if (pending.size() > longest_sequence) {
      pending.resize(3);  // SS3 parameters: any of them frames alike
    }
    return;
  }
  const std::string_view middle = std::string_view(pending).substr(2);
  const bool digits = std::all_of(middle.begin(), middle.end(), [](char c) {
    return !in(static_cast<unsigned char>(c), 0x30, 0x3F) ||
           in(static_cast<unsigned char>(c), '0', '9');
  });
  const bool intermediates = std::any_of(middle.begin(), middle.end(), [](char c) {
    return in(static_cast<unsigned char>(c), 0x20, 0x2F);
  });
  pending.resize(2);
  pending += digits ? "11" : ";";
  if (intermediates) {
    pending += ' ';
  }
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
    const int state = framed_state(pending);
    if (state == 0) {
      decoder.too_long = decoder.too_long || pending.size() > longest_sequence;
      shorten_sequence(pending);
      return;
    }
    if (state == 1) {
      keys.push_back(decoder.too_long ? key{key_action::nothing, {}} : sequence_key(pending));
      pending.clear();
      decoder.too_long = false;
      return;
    }
    // What came before this byte is dropped whole, and the byte starts a key of its own.
    keys.push_back({key_action::nothing, {}});
    pending.clear();
    decoder.too_long = false;
  } else if (!pending.empty()) {
    if ((byte & 0xC0) == 0x80) {
      // Whether the bytes so far can still be a character: past the second byte every
      // continuation byte can be, so the rest is filled with one.
      std::string whole = pending + static_cast<char>(byte);
      whole.resize(lead_length(static_cast<unsigned char>(pending[0])), '\x80');
      if (unit_length(whole, 0) == whole.size()) {
        pending.push_back(static_cast<char>(byte));
        if (pending.size() == whole.size()) {
          keys.push_back({key_action::insert, std::exchange(pending, {})});
        }
        return;
      }
    }
    // A character cut short, or ruled out by this byte (an overlong form, a surrogate, past
    // U+10FFFF): its bytes go into the line as they came, one by one, at once.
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

bool escape_waiting(const key_decoder& decoder) {
  return !decoder.pending.empty() && static_cast<unsigned char>(decoder.pending[0]) == escape;
}

void decode_timeout(key_decoder& decoder, std::vector<key>& keys) {
  if (escape_waiting(decoder)) {
    keys.push_back({key_action::nothing, {}});
    decoder.pending.clear();
    decoder.too_long = false;
  }
}

std::string line_text(const line_edit& edit) {
  std::string text;
  for (const std::string& unit : edit.units) {
    text += unit;
  }
  return text;
}

namespace {

using position = screen_position;

std::string csi(int count, char command) {
  return count <= 0 ? std::string() : "\x1b[" + std::to_string(count) + command;
}

// Where the next glyph goes after those laid out: its column may be the row's width, where
// the terminal waits at the row's end.
position pen_after(const std::vector<drawn_glyph>& glyphs) {
  if (glyphs.empty()) {
    return {};
  }
  const drawn_glyph& last = glyphs.back();
  return {last.at.row, last.at.col + last.width};
}

// Lays one unit out after the glyphs before it; a wide character that does not fit at the
// end of a row goes to the next, as terminals put it.
void lay_unit(std::vector<drawn_glyph>& glyphs, std::string_view unit, int columns) {
  const auto place = [&](std::string shown, int width) {
    position at = pen_after(glyphs);
    if (width > 0 && at.col + width > columns) {
      at = {at.row + 1, 0};
    }
    glyphs.push_back({std::move(shown), width, at});
  };
  drawn_unit drawn = draw_unit(unit);
  if (drawn_escaped(unit)) {
    // Shown escaped: plain characters that wrap one by one.
    for (const char c : drawn.shown) {
      place(std::string(1, c), 1);
    }
  } else {
    place(std::move(drawn.shown), drawn.width);
  }
}

// Splits text into its units.
std::vector<std::string> units_of(std::string_view text) {
  std::vector<std::string> units;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = unit_length(text, i);
    units.emplace_back(text.substr(i, length));
    i += length;
  }
  return units;
}

int columns_of(const editor_setup& setup) {
  return std::max(setup.columns, 1);
}

// Lays the line out again from unit `from` on, the units before it as they were laid out
// already where the width and prompt are the same; returns the first glyph of unit `from`.
std::size_t lay_out_from(line_edit& edit, const editor_setup& setup, std::size_t from) {
  line_layout& l = edit.layout;
  const int columns = columns_of(setup);
  if (l.columns != columns || l.prompt != setup.prompt) {
    l = {columns, setup.prompt, {}, {}};
    for (const std::string& unit : units_of(setup.prompt)) {
      lay_unit(l.glyphs, unit, columns);
    }
    from = 0;
  }
  from = std::min(from, l.first_glyph.size());
  const std::size_t first = from < l.first_glyph.size() ? l.first_glyph[from] : l.glyphs.size();
  l.glyphs.resize(first);
  l.first_glyph.resize(from);
  for (std::size_t u = from; u < edit.units.size(); ++u) {
    l.first_glyph.push_back(l.glyphs.size());
    lay_unit(l.glyphs, edit.units[u], columns);
  }
  return first;
}

// Whether the text ends at a row's last column, where the terminal waits.
bool full_row(const line_layout& l) {
  return pen_after(l.glyphs).col >= l.columns;
}

// Where the cursor is once the whole text is written, on the next row after a full one.
position end_of(const line_layout& l) {
  const position pen = pen_after(l.glyphs);
  return full_row(l) ? position{pen.row + 1, 0} : pen;
}

position cursor_of(const line_edit& edit) {
  const line_layout& l = edit.layout;
  if (edit.cursor >= edit.units.size()) {
    return end_of(l);
  }
  const position at = l.glyphs[l.first_glyph[edit.cursor]].at;
  return at.col >= l.columns ? position{at.row + 1, 0} : at;
}

// Rows written down to `row` scroll those that far above it out of the window.
void wrote_down_to(line_edit& edit, const editor_setup& setup, int row) {
  if (setup.rows > 0) {
    edit.top_row = std::max(edit.top_row, row - setup.rows + 1);
  }
}

// Writes the glyphs from `first` on, from where the terminal's cursor is, then puts the
// cursor where the line has it.
void write_from(line_edit& edit, const editor_setup& setup, std::size_t first,
                std::string& screen) {
  const line_layout& l = edit.layout;
  for (std::size_t g = first; g < l.glyphs.size(); ++g) {
    screen += l.glyphs[g].shown;
  }
  if (full_row(l)) {
    // The terminal waits at the row's end: a blank, erased again, takes the cursor on to the
    // next row as a wrap does, so that a terminal that rewraps its rows at a new width keeps
    // the line one line.
    screen += " \r\x1b[K";
  }
  const position end = end_of(l);
  const position cursor = cursor_of(edit);
  if (!(cursor == end)) {
    screen += csi(end.row - cursor.row, 'A');
    screen += "\r";
    screen += csi(cursor.col, 'C');
  }
  edit.cursor_row = cursor.row;
  wrote_down_to(edit, setup, end.row);
}

// Prompt and line drawn from the start of the row `up` rows above the cursor's: whole where
// the window holds them, else as many rows as it holds, the cursor's among them, as near the
// rows shown before as the cursor lets them be.
void draw_whole(line_edit& edit, const editor_setup& setup, int up, std::string& screen) {
  (void)lay_out_from(edit, setup, 0);
  const line_layout& l = edit.layout;
  const int rows = end_of(l).row + 1;
  const position cursor = cursor_of(edit);
  int first = 0;
  int last = rows;
  if (setup.rows > 0 && rows > setup.rows) {
    first = std::clamp(edit.top_row, cursor.row - setup.rows + 1,
                       std::min(cursor.row, rows - setup.rows));
    last = first + setup.rows;
  }
  screen += csi(up, 'A');
  screen += "\r\x1b[J";
  edit.top_row = first;
  edit.drawn_end = last == rows ? -1 : last;
  if (last == rows) {
    const auto from = std::find_if(l.glyphs.begin(), l.glyphs.end(),
                                   [first](const drawn_glyph& g) { return g.at.row >= first; });
    write_from(edit, setup, static_cast<std::size_t>(from - l.glyphs.begin()), screen);
    return;
  }
  for (const drawn_glyph& g : l.glyphs) {
    if (g.at.row >= first && g.at.row < last) {
      screen += g.shown;
    }
  }
  screen += csi(last - 1 - cursor.row, 'A');
  screen += "\r";
  screen += csi(cursor.col, 'C');
  edit.cursor_row = cursor.row;
}

// Drawn again from the highest row of the line that is still in the window.
void redraw(line_edit& edit, const editor_setup& setup, std::string& screen) {
  draw_whole(edit, setup, edit.cursor_row - edit.top_row, screen);
}

// Whether the line, changed from row `row` on, can be written from there down, the cursor
// then going up no higher than the window lets it.
bool writable_from(const line_edit& edit, const editor_setup& setup, int row) {
  const int end_row = end_of(edit.layout).row;
  const int top = setup.rows > 0 ? std::max(edit.top_row, end_row - setup.rows + 1) : edit.top_row;
  return edit.drawn_end < 0 && row >= edit.top_row && cursor_of(edit).row >= top;
}

// The line changed from unit `from` on: drawn again from the start of the row where what
// stays ends, so that the keys of a long line cost what they change, not the whole line.
void draw_changed(line_edit& edit, const editor_setup& setup, std::size_t from,
                  std::string& screen) {
  const bool same_layout =
      edit.layout.columns == columns_of(setup) && edit.layout.prompt == setup.prompt;
  const std::size_t first = lay_out_from(edit, setup, from);
  const std::vector<drawn_glyph>& glyphs = edit.layout.glyphs;
  const int row = first == 0 ? 0 : glyphs[first - 1].at.row;
  if (!same_layout || !writable_from(edit, setup, row)) {
    redraw(edit, setup, screen);
    return;
  }
  std::size_t start = first;
  while (start > 0 && glyphs[start - 1].at.row == row) {
    --start;
  }
  screen +=
      row < edit.cursor_row ? csi(edit.cursor_row - row, 'A') : csi(row - edit.cursor_row, 'B');
  screen += "\r\x1b[J";
  write_from(edit, setup, start, screen);
}

// The cursor moved, the line did not.
void move_cursor(line_edit& edit, const editor_setup& setup, std::string& screen) {
  const position to = cursor_of(edit);
  if (to.row < edit.top_row || (edit.drawn_end >= 0 && to.row >= edit.drawn_end)) {
    redraw(edit, setup, screen);
    return;
  }
  screen += to.row < edit.cursor_row ? csi(edit.cursor_row - to.row, 'A')
                                     : csi(to.row - edit.cursor_row, 'B');
  screen += "\r";
  screen += csi(to.col, 'C');
  edit.cursor_row = to.row;
}

// From the cursor to a fresh line below the line's end.
void leave_line(line_edit& edit, const editor_setup& setup, std::string& screen) {
  (void)lay_out_from(edit, setup, edit.units.size());
  if (edit.drawn_end >= 0) {
    // The line's last rows are not drawn: drawn with the cursor at the end.
    const std::size_t cursor = std::exchange(edit.cursor, edit.units.size());
    redraw(edit, setup, screen);
    edit.cursor = cursor;
  }
  screen += csi(end_of(edit.layout).row - edit.cursor_row, 'B');
  // After a full row the line's end is on a fresh row already.
  screen += full_row(edit.layout) ? "\r" : "\n";
  edit.cursor_row = 0;
}

// A unit shown escaped takes four columns a byte, so no width of 0 is one.
bool zero_width(const std::string& unit) {
  return draw_unit(unit).width == 0;
}

// The start of the character before `at`, and the end of the one at `at`, where a
// character is a unit with the zero-width units after it.
std::size_t character_before(const std::vector<std::string>& units, std::size_t at) {
  std::size_t start = at == 0 ? 0 : at - 1;
  while (start > 0 && zero_width(units[start])) {
    --start;
  }
  return start;
}

std::size_t character_after(const std::vector<std::string>& units, std::size_t at) {
  if (at >= units.size()) {
    return at;
  }
  std::size_t end = at + 1;
  while (end < units.size() && zero_width(units[end])) {
    ++end;
  }
  return end;
}

std::string text_before(const line_edit& edit) {
  std::string text;
  for (std::size_t u = 0; u < edit.cursor; ++u) {
    text += edit.units[u];
  }
  return text;
}

const char* const question_end = " possibilities? (y or n)";

std::string question_of(const line_edit& edit) {
  return "Display all " + std::to_string(edit.asked->size()) + question_end;
}

// The rows from the question's first down to the cursor's once it is written at `columns`.
int question_cursor_row(const line_edit& edit, int columns) {
  const int width = shown_width(question_of(edit));
  return width == 0 ? 0 : (width - 1) / std::max(columns, 1);
}

void list_names(line_edit& edit, const editor_setup& setup,
                const std::vector<directory_entry>& names, std::string& screen) {
  leave_line(edit, setup, screen);
  screen += listing(names, setup.columns, setup.quoting);
  draw_whole(edit, setup, 0, screen);
}

void complete(line_edit& edit, const editor_setup& setup, std::string& screen) {
  if (setup.kind != entry_kind::file_name) {
    return;
  }
  const std::string before = text_before(edit);
  const completed_word done = complete_word(before, setup.quoting, setup.list_directory);
  const std::vector<directory_entry>& names = done.names;
  if (names.empty()) {
    return;
  }
  const auto state = std::make_pair(line_text(edit), edit.cursor);
  if (done.before != before) {
    // The units that the completed text still starts with stay as they were typed.
    std::size_t kept = 0;
    std::size_t bytes = 0;
    while (kept < edit.cursor &&
           std::string_view(done.before).substr(bytes).starts_with(edit.units[kept])) {
      bytes += edit.units[kept].size();
      ++kept;
    }
    std::vector<std::string> added = units_of(std::string_view(done.before).substr(bytes));
    const auto at = edit.units.begin() + static_cast<std::ptrdiff_t>(kept);
    edit.units.erase(at, edit.units.begin() + static_cast<std::ptrdiff_t>(edit.cursor));
    edit.units.insert(edit.units.begin() + static_cast<std::ptrdiff_t>(kept), added.begin(),
                      added.end());
    edit.cursor = kept + added.size();
    edit.last_tab = std::make_pair(line_text(edit), edit.cursor);
    draw_changed(edit, setup, kept, screen);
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
    edit.asked = names;
    edit.asked_columns = setup.columns;
    screen += question_of(edit);
    return;
  }
  list_names(edit, setup, names, screen);
}

// The answer to "Display all N possibilities?": y or a blank lists them, n or the erase key
// does not, the signal keys do what they do at the line, and every other key is ignored.
edit_step answer_listing(line_edit& edit, const editor_setup& setup, const key& k,
                         std::string& screen) {
  const bool yes =
      k.action == key_action::insert && (k.text == "y" || k.text == "Y" || k.text == " ");
  const bool no = (k.action == key_action::insert && (k.text == "n" || k.text == "N")) ||
                  k.action == key_action::erase_before;
  if (yes || no) {
    const std::vector<directory_entry> names = std::move(*edit.asked);
    edit.asked.reset();
    screen += "\n";
    if (yes) {
      screen += listing(names, setup.columns, setup.quoting);
    }
    draw_whole(edit, setup, 0, screen);
    return edit_step::editing;
  }
  // The question stays asked, and is drawn again where the run goes on.
  switch (k.action) {
    case key_action::interrupt:
      screen += "\n";
      return edit_step::interrupt;
    case key_action::quit:
      screen += "\n";
      return edit_step::quit;
    case key_action::stop:
      screen += "\n";
      return edit_step::stop;
    default:
      return edit_step::editing;
  }
}

void insert(line_edit& edit, const editor_setup& setup, const std::string& text,
            std::string& screen) {
  const std::size_t at = edit.cursor;
  const bool at_end = at == edit.units.size();
  const bool same_layout =
      edit.layout.columns == columns_of(setup) && edit.layout.prompt == setup.prompt;
  const bool was_full = same_layout && full_row(edit.layout);
  edit.units.insert(edit.units.begin() + static_cast<std::ptrdiff_t>(at), text);
  ++edit.cursor;
  // At the line's end the unit alone is enough, unless a mark of no width would go on a row
  // of its own after a full one.
  if (at_end && same_layout && !(was_full && zero_width(text)) && edit.drawn_end < 0) {
    write_from(edit, setup, lay_out_from(edit, setup, at), screen);
    return;
  }
  draw_changed(edit, setup, at, screen);
}

void erase(line_edit& edit, const editor_setup& setup, std::size_t from, std::size_t to,
           std::string& screen) {
  if (from == to) {
    return;
  }
  edit.units.erase(edit.units.begin() + static_cast<std::ptrdiff_t>(from),
                   edit.units.begin() + static_cast<std::ptrdiff_t>(to));
  edit.cursor = from;
  draw_changed(edit, setup, from, screen);
}

bool blank_unit(const std::string& unit) {
  return unit.size() == 1 && is_blank(unit[0]);
}

edit_step act(line_edit& edit, const editor_setup& setup, const key& k, std::string& screen) {
  const std::size_t before = edit.cursor;
  switch (k.action) {
    case key_action::insert:
      insert(edit, setup, k.text, screen);
      return edit_step::editing;
    case key_action::left:
      edit.cursor = character_before(edit.units, edit.cursor);
      break;
    case key_action::right:
      edit.cursor = character_after(edit.units, edit.cursor);
      break;
    case key_action::home:
      edit.cursor = 0;
      break;
    case key_action::end:
      edit.cursor = edit.units.size();
      break;
    case key_action::erase_before:
      erase(edit, setup, character_before(edit.units, edit.cursor), edit.cursor, screen);
      return edit_step::editing;
    case key_action::end_or_erase:
      if (edit.units.empty()) {
        return edit_step::ended;
      }
      [[fallthrough]];
    case key_action::erase_under:
      erase(edit, setup, edit.cursor, character_after(edit.units, edit.cursor), screen);
      return edit_step::editing;
    case key_action::kill_line:
      erase(edit, setup, 0, edit.units.size(), screen);
      return edit_step::editing;
    case key_action::erase_word: {
      std::size_t start = edit.cursor;
      while (start > 0 && blank_unit(edit.units[start - 1])) {
        --start;
      }
      while (start > 0 && !blank_unit(edit.units[start - 1])) {
        --start;
      }
      erase(edit, setup, start, edit.cursor, screen);
      return edit_step::editing;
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
  if (edit.cursor != before) {
    (void)lay_out_from(edit, setup, edit.units.size());
    move_cursor(edit, setup, screen);
  }
  return edit_step::editing;
}

}  // namespace

void start_edit(line_edit& edit, const editor_setup& setup, std::string& screen) {
  edit.cursor_row = 0;
  edit.top_row = 0;
  edit.drawn_end = -1;
  edit.layout = {};
  (void)lay_out_from(edit, setup, 0);
  write_from(edit, setup, 0, screen);
}

edit_step feed_key(line_edit& edit, const editor_setup& setup, const key& k, std::string& screen) {
  if (edit.asked) {
    return answer_listing(edit, setup, k, screen);
  }
  const edit_step step = act(edit, setup, k, screen);
  if (k.action != key_action::complete) {
    edit.last_tab.reset();
  }
  return step;
}

namespace {

edit_step feed_keys(line_edit& edit, const editor_setup& setup, const std::vector<key>& keys,
                    std::string& screen) {
  for (const key& k : keys) {
    const edit_step step = feed_key(edit, setup, k, screen);
    if (step != edit_step::editing) {
      return step;
    }
  }
  return edit_step::editing;
}

}  // namespace

edit_step feed_byte(line_edit& edit, const editor_setup& setup, unsigned char byte,
                    std::string& screen) {
  std::vector<key> keys;
  decode_byte(edit.decoder, byte, setup.keys, keys);
  return feed_keys(edit, setup, keys, screen);
}

edit_step feed_timeout(line_edit& edit, const editor_setup& setup, std::string& screen) {
  std::vector<key> keys;
  decode_timeout(edit.decoder, keys);
  return feed_keys(edit, setup, keys, screen);
}

namespace {

// After a new width a terminal may have left its rows as they were, rewrapped them all
// (the cursor `new_row` rows below the line's first), or rewrapped those above the line and joined
// the line's rows down to the cursor's into one (the cursor on it, in the column it was in). The
// cursor's row and those below it are the line's in all three, so the line is drawn again from the
// start of that row. Where rewrapped rows of it stay above, they would join the line drawn again
// and grow into one stale copy after another at each new width; it is drawn on a fresh row instead,
// what is left of the cursor staying as one stale copy of its own.
void start_again(int new_row, std::string& screen) {
  if (new_row > 0) {
    screen += "\x1b[J\n";
  }
}

}  // namespace

void draw_again(line_edit& edit, const editor_setup& setup, bool fresh_line, std::string& screen) {
  if (edit.asked) {
    // The question alone, on the row where it was asked, or the fresh one.
    if (!fresh_line) {
      start_again(question_cursor_row(edit, setup.columns), screen);
    }
    edit.asked_columns = setup.columns;
    screen += "\r\x1b[J";
    screen += question_of(edit);
    // The line is drawn whole once the question is answered.
    edit.layout = {};
    return;
  }
  if (!fresh_line) {
    (void)lay_out_from(edit, setup, 0);
    start_again(cursor_of(edit).row, screen);
  }
  edit.top_row = 0;
  draw_whole(edit, setup, 0, screen);
}

edited_line read_edited_line(const terminal_mode_scope& terminal, std::string_view prompt,
                             entry_kind kind, std::string& line) {
  editor_setup setup{std::string(prompt), kind, terminal_columns(), keys_of_terminal(),
                     list_directory};
  setup.rows = terminal_rows();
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
    // An escape alone is a key once no more of a sequence comes, as a shell waits for one.
    const terminal_input input =
        read_terminal_input(terminal, byte, escape_waiting(edit.decoder) ? escape_wait_ms : -1);
    if (input == terminal_input::timed_out) {
      (void)feed_timeout(edit, setup, screen);
      show();
      continue;
    }
    if (input == terminal_input::ended) {
      // Ctrl-D is a key here, so the input ends only where the terminal has gone, as when
      // its window is closed: a line that was never entered is no answer.
      return edited_line::ended;
    }
    if (input != terminal_input::byte) {
      setup.columns = terminal_columns();
      setup.rows = terminal_rows();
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
        line = line_text(edit) + "\n";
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
