// The test helpers that are the same on every platform.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <utility>

#include "tests/test_support.h"

void remove_temp_dir(const std::string& dir) {
  std::filesystem::remove_all(dir);
}

map_spec patterned_room() {
  map_spec room = square_room();
  room.patterned = true;
  return room;
}

namespace {

// The bytes of `image` from `from` to `to` in hexadecimal, "end" where the image ends first.
std::string hex_bytes(const std::vector<unsigned char>& image, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    char byte[4];
    (void)std::snprintf(byte, sizeof byte, "%02X ", i < image.size() ? image[i] : 0U);
    text += i < image.size() ? byte : "end ";
  }
  return text;
}

}  // namespace

testing::AssertionResult same_bytes(const std::vector<unsigned char>& actual,
                                    const std::vector<unsigned char>& expected) {
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (differ.first == actual.end() && differ.second == expected.end()) {
    return testing::AssertionSuccess();
  }
  const auto at = static_cast<std::size_t>(differ.first - actual.begin());
  const std::size_t from = at < 8 ? 0 : at - 8;
  const std::size_t to = at + 8;
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; first "
         << "difference at byte " << at << ".\n  bytes " << from
         << " on, actual:   " << hex_bytes(actual, from, to) << "\n  bytes " << from
         << " on, expected: " << hex_bytes(expected, from, to);
}

namespace {

const std::string wide_second_cell(1, '\0');

int test_width(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F)) {
    return 0;
  }
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x1F300 && c <= 0x1F64F);
  return wide ? 2 : 1;
}

std::size_t utf8_length(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

void virtual_screen::write(std::string_view bytes) {
  const auto ensure_row = [this] {
    while (cursor_row >= rows()) {
      cells.emplace_back(static_cast<std::size_t>(columns));
    }
  };
  for (const char byte : bytes) {
    pending.push_back(byte);
    const auto lead = static_cast<unsigned char>(pending[0]);
    if (lead == 0x1B) {
      // ESC [ parameters final, or ESC and one more.
      if (pending.size() < 2 ||
          (pending[1] == '[' &&
           (pending.size() == 2 || static_cast<unsigned char>(pending.back()) < 0x40))) {
        continue;
      }
      const int count =
          pending.size() > 3
              ? std::max(1, static_cast<int>(std::strtol(pending.c_str() + 2, nullptr, 10)))
              : 1;
      const char command = pending[1] == '[' ? pending.back() : '\0';
      ensure_row();
      auto& line = cells[static_cast<std::size_t>(cursor_row)];
      const auto from = static_cast<std::size_t>(cursor_col);
      switch (command) {
        case 'A':
          cursor_row = std::max(0, cursor_row - count);
          break;
        case 'B':
          cursor_row += count;
          break;
        case 'C':
          cursor_col = std::min(columns - 1, cursor_col + count);
          break;
        case 'D':
          cursor_col = std::max(0, cursor_col - count);
          break;
        case 'J':
          std::fill(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), std::string());
          cells.resize(static_cast<std::size_t>(cursor_row) + 1);
          break;
        case 'K':
          std::fill(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), std::string());
          break;
        default:
          break;
      }
      at_row_end = false;
      pending.clear();
      ensure_row();
      continue;
    }
    if (pending.size() < utf8_length(lead)) {
      continue;
    }
    const std::string unit = std::exchange(pending, {});
    if (unit == "\r") {
      cursor_col = 0;
      at_row_end = false;
      continue;
    }
    if (unit == "\n") {
      ++cursor_row;
      cursor_col = 0;
      at_row_end = false;
      ensure_row();
      continue;
    }
    char32_t c = lead & (unit.size() == 1 ? 0x7F : 0x3F >> (unit.size() - 1));
    for (std::size_t i = 1; i < unit.size(); ++i) {
      c = (c << 6) | (static_cast<unsigned char>(unit[i]) & 0x3F);
    }
    const int width = test_width(c);
    ensure_row();
    if (width == 0) {
      const int before = std::max(0, cursor_col - (at_row_end ? 0 : 1));
      cells[static_cast<std::size_t>(cursor_row)][static_cast<std::size_t>(before)] += unit;
      continue;
    }
    if (at_row_end || cursor_col + width > columns) {
      ++cursor_row;
      cursor_col = 0;
      at_row_end = false;
      ensure_row();
    }
    auto& line = cells[static_cast<std::size_t>(cursor_row)];
    line[static_cast<std::size_t>(cursor_col)] = unit;
    if (width == 2) {
      line[static_cast<std::size_t>(cursor_col) + 1] = wide_second_cell;
    }
    cursor_col += width;
    if (cursor_col >= columns) {
      cursor_col = columns - 1;
      at_row_end = true;
    }
  }
}

std::string virtual_screen::row(int r) const {
  std::string text;
  if (r < 0 || r >= rows()) {
    return text;
  }
  for (const std::string& cell : cells[static_cast<std::size_t>(r)]) {
    // The second cell of a wide character is drawn by the character itself.
    if (cell != wide_second_cell) {
      text += cell.empty() ? " " : cell;
    }
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> virtual_screen::all_rows() const {
  std::vector<std::string> shown;
  shown.reserve(cells.size());
  for (int r = 0; r < rows(); ++r) {
    shown.push_back(row(r));
  }
  return shown;
}

std::vector<unsigned char> compiled_terminal_description(
    const std::vector<terminal_capability>& strings, bool wide_numbers, bool wraps_at_once) {
  std::vector<unsigned char> out;
  const auto word = [&out](std::size_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
  };
  // An odd length of names and booleans together, so that the numbers start after a pad.
  const std::string names = "test|a terminal of the tests";
  // bw, am, xsb, xhp, xenl and eo: the margins as the editor needs them, or a wrap at once.
  const std::vector<unsigned char> booleans = {
      0, 1, 0, 0, static_cast<unsigned char>(!wraps_at_once), 0};
  const std::size_t numbers = 2;
  std::size_t string_count = 0;
  std::string text;
  for (const terminal_capability& c : strings) {
    string_count = std::max(string_count, c.index + 1);
  }
  std::vector<std::size_t> offsets(string_count, 0xFFFF);
  for (const terminal_capability& c : strings) {
    offsets[c.index] = text.size();
    text += c.value;
    text.push_back('\0');
  }
  word(wide_numbers ? 01036 : 0432);
  word(names.size() + 1);
  word(booleans.size());
  word(numbers);
  word(string_count);
  word(text.size());
  out.insert(out.end(), names.begin(), names.end());
  out.push_back(0);
  out.insert(out.end(), booleans.begin(), booleans.end());
  if (out.size() % 2 != 0) {
    out.push_back(0);
  }
  for (const std::size_t number : {std::size_t{80}, std::size_t{24}}) {
    word(number);
    if (wide_numbers) {
      word(0);
    }
  }
  for (const std::size_t offset : offsets) {
    word(offset);
  }
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

const std::vector<terminal_capability>& ansi_editor_capabilities() {
  static const std::vector<terminal_capability> ansi = {
      {cap_carriage_return, "\r"},
      {cap_clear_to_end_of_line, "\x1b[K"},
      {cap_clear_to_end_of_screen, "\x1b[J"},
      {cap_cursor_up, "\x1b[A"},
      {cap_cursor_down_by, "\x1b[%p1%dB"},
      {cap_cursor_left_by, "\x1b[%p1%dD"},
      {cap_cursor_right_by, "\x1b[%p1%dC"},
      {cap_cursor_up_by, "\x1b[%p1%dA"},
  };
  return ansi;
}
