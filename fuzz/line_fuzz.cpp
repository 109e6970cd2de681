// Fuzz target: any bytes as keys at the line editor, in an offset or a file name entry that
// completes against a small listing of its own, with the window resized in a terminal that
// rewraps its rows, keeps them or joins the cursor's line, and the line drawn again as after a stop
// and `fg`. After each key the screen, played through a terminal model, shows a fresh drawing of
// the same line below rows of earlier output that are as they were, and the line holds what the
// keys made of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/completion.h"
#include "console/line_editor.h"
#include "console/name_quoting.h"
#include "console/text_width.h"
#include "platform/directory.h"
#include "platform/terminal.h"
#include "tests/terminal_model.h"

namespace {

const char* const earlier_output = "earlier output\n";
// What a shell writes when the run stops, and once `fg` brings it back.
const char* const shell_output = "[1]+  Stopped  maptranspose\n$ fg\nmaptranspose\n";

// Bytes that are no key here but something that happens to the terminal: the window
// resized to the width that the next byte gives, or the run stopped and brought back.
constexpr unsigned char resize_byte = 0x1D;
constexpr unsigned char stop_byte = 0x1E;

constexpr int rows_kept_above = 16;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// More names than are listed without asking, a few that complete or list, a directory with
// names of its own, and names drawn wide, escaped or with a combining mark.
std::vector<directory_entry> listing_of(const std::string& dir) {
  if (dir == "maps/") {
    return {{"one.map", false}, {"two.map", false}, {"x\xcc\x81.map", false}};
  }
  if (dir != ".") {
    return {};
  }
  std::vector<directory_entry> names = {{"a.map", false},
                                        {"a b.map", false},
                                        {"ab.map", false},
                                        {"maps", true},
                                        {"\xe6\x97\xa5\xe6\x9c\xac.map", false},
                                        {"t\x1b[31m.map", false},
                                        {"level.txt", false},
                                        {".hidden.map", false}};
  for (int i = 100; i <= 200; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    name += ".map";
    names.push_back({name, false});
  }
  return names;
}

std::string text_before(const line_edit& edit) {
  return std::accumulate(edit.units.begin(),
                         edit.units.begin() + static_cast<std::ptrdiff_t>(edit.cursor),
                         std::string());
}

// What a key may do to the line: insert its text as one unit at the cursor, move the cursor,
// take away whole units from around the cursor, the cursor left where they were, or complete
// the text before the cursor; and nothing at all while the question about a listing waits.
void check_line(const line_edit& before, const key& k, const editor_setup& setup,
                const line_edit& edit) {
  for (const std::string& unit : edit.units) {
    check(!unit.empty() && unit_length(unit, 0) == unit.size());
  }
  check(edit.cursor <= edit.units.size());
  const std::size_t cursor_before = before.cursor;
  if (before.asked) {
    check(edit.units == before.units && edit.cursor == cursor_before);
    return;
  }
  switch (k.action) {
    case key_action::insert: {
      std::vector<std::string> expected = before.units;
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(cursor_before), k.text);
      check(edit.units == expected && edit.cursor == cursor_before + 1);
      break;
    }
    case key_action::erase_before:
    case key_action::erase_under:
    case key_action::end_or_erase:
    case key_action::kill_line:
    case key_action::erase_word: {
      const std::size_t taken = before.units.size() - edit.units.size();
      check(edit.units.size() <= before.units.size() && edit.cursor <= cursor_before &&
            edit.cursor + taken >= cursor_before);
      for (std::size_t u = 0; u < edit.units.size(); ++u) {
        check(edit.units[u] == before.units[u < edit.cursor ? u : u + taken]);
      }
      break;
    }
    case key_action::complete: {
      // The units after the cursor stay; the text before it is the completed word's.
      const std::size_t after = before.units.size() - cursor_before;
      check(edit.units.size() >= after && edit.cursor == edit.units.size() - after);
      check(std::equal(edit.units.begin() + static_cast<std::ptrdiff_t>(edit.cursor),
                       edit.units.end(),
                       before.units.begin() + static_cast<std::ptrdiff_t>(cursor_before)));
      std::string expected = text_before(before);
      if (setup.kind == entry_kind::file_name) {
        const completed_word done = complete_word(expected, setup.quoting, setup.list_directory);
        if (!done.names.empty()) {
          expected = done.before;
        }
      }
      check(text_before(edit) == expected);
      break;
    }
    case key_action::nothing:
      check(edit.units == before.units && edit.cursor == cursor_before);
      break;
    default:
      check(edit.units == before.units);
      break;
  }
}

bool blank_row(const terminal_model& screen, int r) {
  const std::vector<std::string>& cells = screen.cells[static_cast<std::size_t>(r)];
  return std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); });
}

// Rows `from` to `to` of `rows`.
std::vector<std::string> rows_of(const std::vector<std::string>& rows, int from, int to) {
  check(0 <= from && from <= to && to <= static_cast<int>(rows.size()));
  return {rows.begin() + from, rows.begin() + to};
}

struct fuzzed_entry {
  editor_setup setup;
  terminal_model screen;
  line_edit edit;
  int prompt_row = 0;
  std::vector<std::string> above;  // the rows above the prompt's, as they are to stay
  std::vector<std::string> shown;  // every row, as the last check saw them
};

// Prompt and line (or the question) drawn afresh at the top of a screen of the same width.
terminal_model fresh_drawing(const line_edit& edit, const editor_setup& setup) {
  line_edit fresh = edit;
  std::string drawing;
  draw_again(fresh, setup, true, drawing);
  terminal_model drawn(setup.columns);
  drawn.write(drawing);
  return drawn;
}

// Plays what the editor wrote, the cursor never above row `lowest` on the way.
void play_out(fuzzed_entry& f, const std::string& out, int lowest) {
  for (const char byte : out) {
    f.screen.write(std::string_view(&byte, 1));
    check(f.screen.row >= lowest);
  }
}

// The prompt's row is now `row`, and the rows above it are earlier output.
void prompt_at(fuzzed_entry& f, int row) {
  f.prompt_row = row;
  f.above = rows_of(f.screen.texts(), 0, row);
}

// The screen shows a fresh drawing from the prompt's row, the earlier rows as they were.
void check_screen(fuzzed_entry& f) {
  const terminal_model& screen = f.screen;
  check(!screen.raw);
  const terminal_model drawn = fresh_drawing(f.edit, f.setup);
  f.shown = screen.texts();
  check(rows_of(f.shown, 0, f.prompt_row) == f.above);
  check(screen.texts(f.prompt_row) == drawn.texts());
  check(screen.row - f.prompt_row == drawn.row && screen.col == drawn.col &&
        screen.at_end == drawn.at_end);
  if (!f.edit.asked) {
    check(f.edit.cursor_row == screen.row - f.prompt_row);
  }
}

// The line was left: the cursor at the start of the row below its last, and the rows above
// as they were.
void check_left(const fuzzed_entry& f) {
  const terminal_model& screen = f.screen;
  check(screen.col == 0 && !screen.at_end && screen.row > f.prompt_row);
  check(!blank_row(screen, screen.row - 1));
  for (int r = screen.row; r < screen.rows(); ++r) {
    check(blank_row(screen, r));
  }
  check(screen.row <= static_cast<int>(f.shown.size()));
  check(rows_of(screen.texts(), 0, screen.row) == rows_of(f.shown, 0, screen.row));
}

// Drawn again from the start of a fresh row, as the run does once back in the foreground
// or after a signal key that it ignores.
void draw_fresh(fuzzed_entry& f) {
  prompt_at(f, f.screen.row);
  std::string out;
  draw_again(f.edit, f.setup, true, out);
  play_out(f, out, f.prompt_row);
  check_screen(f);
}

void resize(fuzzed_entry& f, int columns) {
  f.screen.mark_row = f.prompt_row;
  f.screen.resize(columns);
  const int prompt_row = f.screen.mark_row;
  const std::vector<std::string> resized = f.screen.texts();
  f.setup.columns = columns;
  std::string out;
  draw_again(f.edit, f.setup, false, out);
  play_out(f, out, prompt_row);
  // Drawn at or below where the terminal put the prompt; a stale copy of it may stay above,
  // cut at the cursor.
  const int start = f.screen.row - fresh_drawing(f.edit, f.setup).row;
  check(start >= prompt_row && start <= static_cast<int>(resized.size()));
  const std::vector<std::string> now = f.screen.texts();
  check(rows_of(now, 0, prompt_row) == rows_of(resized, 0, prompt_row));
  for (int r = prompt_row; r < start; ++r) {
    check(resized[static_cast<std::size_t>(r)].starts_with(now[static_cast<std::size_t>(r)]));
  }
  prompt_at(f, start);
  check_screen(f);
}

// After a key that may list names or ask about them: the prompt drawn afresh below the rows
// the line took, with the listing between.
void move_prompt(fuzzed_entry& f, const line_edit& before, const key& k) {
  const int start = f.screen.row - fresh_drawing(f.edit, f.setup).row;
  check(start >= f.prompt_row);
  if (start == f.prompt_row) {
    return;
  }
  std::vector<directory_entry> names;
  if (before.asked) {
    if (k.action == key_action::insert && (k.text == "y" || k.text == "Y" || k.text == " ")) {
      names = *before.asked;
    }
  } else {
    check(k.action == key_action::complete);
    if (!f.edit.asked) {
      names = complete_word(text_before(before), f.setup.quoting, f.setup.list_directory).names;
    }
  }
  // What the line (or the question) took, down to its last row that shows anything.
  const terminal_model drawn = fresh_drawing(before, f.setup);
  int end = drawn.rows();
  while (end > 0 && blank_row(drawn, end - 1)) {
    --end;
  }
  std::vector<std::string> expected = rows_of(drawn.texts(), 0, end);
  if (!names.empty()) {
    terminal_model listed(f.setup.columns);
    listed.write(listing(names, f.setup.columns, f.setup.quoting));
    const std::vector<std::string> rows = listed.texts();
    expected.insert(expected.end(), rows.begin(), rows.end() - 1);
  }
  check(rows_of(f.screen.texts(), f.prompt_row, start) == expected);
  prompt_at(f, start);
}

// Keeps the screen short: the oldest rows, whole lines of them, scroll out of memory.
void forget_old_rows(fuzzed_entry& f) {
  int count = f.prompt_row - rows_kept_above;
  while (count > 0 && f.screen.wrapped[static_cast<std::size_t>(count) - 1]) {
    --count;
  }
  if (count <= 0) {
    return;
  }
  terminal_model& screen = f.screen;
  screen.cells.erase(screen.cells.begin(), screen.cells.begin() + count);
  screen.wrapped.erase(screen.wrapped.begin(), screen.wrapped.begin() + count);
  screen.row -= count;
  f.prompt_row -= count;
  f.above.erase(f.above.begin(), f.above.begin() + count);
  f.shown.erase(f.shown.begin(), f.shown.begin() + count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  // Each key is checked against a drawing of the whole line: longer inputs find nothing that
  // these do not, only more slowly.
  size = std::min<std::size_t>(size, 512);
  // The first byte picks the width and the prompt: ASCII, or with a wide character; the
  // second the entry, what the terminal does to its rows at a new width and whether the
  // signal keys are set.
  const int columns = 2 + data[0] % 31;
  const bool file_name = (data[1] & 1) != 0;
  const terminal_model::new_width resizing =
      (data[1] & 2) != 0   ? terminal_model::new_width::rewraps_rows
      : (data[1] & 8) != 0 ? terminal_model::new_width::joins_cursor_line
                           : terminal_model::new_width::keeps_rows;
  const bool signal_keys = (data[1] & 4) != 0;
  fuzzed_entry f{editor_setup{(data[0] & 0x80) != 0 ? "\xe5\x90\x8d: " : "> ",
                              file_name ? entry_kind::file_name : entry_kind::offset, columns,
                              signal_keys ? terminal_keys{0x7F, 0x15, 0x17, 0x04, 0x03, 0x1C, 0x1A}
                                          : terminal_keys{0x7F, 0x15, 0x17, 0x04, 0, 0, 0},
                              listing_of, name_quoting::posix},
                 terminal_model(columns, resizing),
                 {},
                 0,
                 {},
                 {}};
  f.screen.write(earlier_output);
  prompt_at(f, f.screen.row);
  std::string out;
  start_edit(f.edit, f.setup, out);
  play_out(f, out, f.prompt_row);
  check_screen(f);

  std::string typed;
  bool text_only = true;
  // False once the line is ended.
  const auto play = [&](const std::vector<key>& keys) {
    for (const key& k : keys) {
      const line_edit before = f.edit;
      out.clear();
      const edit_step step = feed_key(f.edit, f.setup, k, out);
      play_out(f, out, f.prompt_row);
      if (step == edit_step::ended) {
        return false;  // the end of the input, which the run itself goes on from
      }
      if (step != edit_step::editing) {
        check_left(f);
        if (step == edit_step::entered) {
          return false;
        }
        if (step == edit_step::stop) {
          f.screen.write(shell_output);
        }
        draw_fresh(f);
        // The keys after a signal key are gone with it, as the run reads them.
        return true;
      }
      check_line(before, k, f.setup, f.edit);
      if (before.asked || k.action == key_action::complete) {
        move_prompt(f, before, k);
      }
      check_screen(f);
    }
    return true;
  };
  for (std::size_t i = 2; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (byte == resize_byte && i + 1 < size) {
      text_only = false;
      resize(f, 2 + data[++i] % 40);
      forget_old_rows(f);
      continue;
    }
    if (byte == stop_byte) {
      text_only = false;
      f.screen.write("\n");
      f.screen.write(shell_output);
      draw_fresh(f);
      forget_old_rows(f);
      continue;
    }
    typed.push_back(static_cast<char>(byte));
    text_only = text_only && byte >= 0x20 && byte != 0x7F;
    std::vector<key> keys;
    decode_byte(f.edit.decoder, byte, f.setup.keys, keys);
    if (!play(keys)) {
      return 0;
    }
    forget_old_rows(f);
  }
  std::vector<key> keys;
  decode_timeout(f.edit.decoder, keys);
  if (!play(keys)) {
    return 0;
  }
  // Where only text was typed, the line is every byte of it, as typed.
  if (text_only) {
    check(line_text(f.edit) + f.edit.decoder.pending == typed);
  }
  return 0;
}
