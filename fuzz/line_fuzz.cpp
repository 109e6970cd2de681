// Fuzz target: any bytes as keys at the line editor; after each key the screen, played through
// a terminal model, is a fresh drawing of the same line, and the line holds the bytes typed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "console/text_width.h"
#include "platform/directory.h"
#include "platform/terminal.h"
#include "tests/terminal_model.h"

namespace {

const char* const earlier_output = "earlier output\n";

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// What a key may do to the line: insert its text as one unit at the cursor, move the cursor,
// or take away whole units from around the cursor, the cursor left where they were.
void check_line(const std::vector<std::string>& before, std::size_t cursor_before, const key& k,
                const line_edit& edit) {
  for (const std::string& unit : edit.units) {
    check(!unit.empty() && unit_length(unit, 0) == unit.size());
  }
  check(edit.cursor <= edit.units.size());
  switch (k.action) {
    case key_action::insert: {
      std::vector<std::string> expected = before;
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(cursor_before), k.text);
      check(edit.units == expected && edit.cursor == cursor_before + 1);
      break;
    }
    case key_action::erase_before:
    case key_action::erase_under:
    case key_action::end_or_erase:
    case key_action::kill_line:
    case key_action::erase_word: {
      const std::size_t taken = before.size() - edit.units.size();
      check(edit.units.size() <= before.size() && edit.cursor <= cursor_before &&
            edit.cursor + taken >= cursor_before);
      for (std::size_t u = 0; u < edit.units.size(); ++u) {
        check(edit.units[u] == before[u < edit.cursor ? u : u + taken]);
      }
      break;
    }
    case key_action::nothing:
      check(edit.units == before && edit.cursor == cursor_before);
      break;
    default:
      check(edit.units == before);
      break;
  }
}

// The screen is what drawing the line afresh below the same earlier output shows.
void check_screen(const terminal_model& screen, int prompt_row, const line_edit& edit,
                  const editor_setup& setup) {
  check(!screen.raw);
  line_edit fresh = edit;
  std::string drawing;
  draw_again(fresh, setup, true, drawing);
  terminal_model expected(setup.columns, false);
  expected.write(earlier_output);
  expected.write(drawing);
  check(screen.texts() == expected.texts());
  check(screen.row == expected.row && screen.col == expected.col &&
        screen.at_end == expected.at_end);
  check(edit.cursor_row == screen.row - prompt_row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // Each key is checked against a drawing of the whole line: longer inputs find nothing that
  // these do not, only more slowly.
  size = std::min<std::size_t>(size, 512);
  // The first byte picks the width and the prompt: ASCII, or with a wide character.
  const int columns = 2 + data[0] % 31;
  editor_setup setup{(data[0] & 0x80) != 0 ? "\xe5\x90\x8d: " : "> ", entry_kind::offset, columns,
                     // The signal keys unset, so that every key stays at the line.
                     terminal_keys{0x7F, 0x15, 0x17, 0x04, 0, 0, 0}, nullptr};
  terminal_model screen(columns, false);
  screen.write(earlier_output);
  const int prompt_row = screen.row;
  line_edit edit;
  std::string out;
  start_edit(edit, setup, out);
  screen.write(out);
  check_screen(screen, prompt_row, edit, setup);

  key_decoder decoder;
  std::string typed;
  bool text_only = true;
  const auto play = [&](const std::vector<key>& keys) {
    for (const key& k : keys) {
      const std::vector<std::string> before = edit.units;
      const std::size_t cursor_before = edit.cursor;
      out.clear();
      const edit_step step = feed_key(edit, setup, k, out);
      screen.write(out);
      if (step != edit_step::editing) {
        return false;
      }
      check_line(before, cursor_before, k, edit);
      check_screen(screen, prompt_row, edit, setup);
    }
    return true;
  };
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t byte = data[i];
    typed.push_back(static_cast<char>(byte));
    text_only = text_only && byte >= 0x20 && byte != 0x7F;
    std::vector<key> keys;
    decode_byte(decoder, byte, setup.keys, keys);
    if (!play(keys)) {
      return 0;
    }
  }
  std::vector<key> keys;
  decode_timeout(decoder, keys);
  if (!play(keys)) {
    return 0;
  }
  // Where only text was typed, the line is every byte of it, as typed.
  if (text_only) {
    check(line_text(edit) + decoder.pending == typed);
  }
  return 0;
}
