// A small terminal for the tests and fuzz target that look at what an operator would see:
// rows of cells, the wait at a row's end, wide characters by the program's own widths, the
// cursor movements and erases the editor writes, a window of so many rows that the cursor
// cannot leave and that rows scroll out of, and a new width that rewraps the rows or leaves
// them as they were.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/text_width.h"

struct terminal_model {
  // The second cell of a wide character, which the character draws.
  static constexpr const char* wide_rest = "\x01";

  // What a new width does to the rows: leaves them as they were (xterm), rewraps rows that
  // a wrap joined and moves the cursor along (kitty), or rewraps the rows above the cursor's
  // line and joins that line's rows down to the cursor's into one, the cells past the width
  // kept out of sight and the cursor in its column (Konsole).
  enum class new_width { keeps_rows, rewraps_rows, joins_cursor_line };

  // Unless told, a new width leaves the rows as they were, and the window holds every row.
  explicit terminal_model(int width, new_width resizing = new_width::keeps_rows,
                          int window_rows = 0)
      : columns(width), resized(resizing), height(window_rows) {}

  int columns;
  new_width resized;
  int height;   // the window's rows; 0: as many as there are
  int top = 0;  // the first row in the window, those above it scrolled out
  std::vector<std::vector<std::string>> cells;  // each cell's character, "" where blank
  std::vector<bool> wrapped;                    // the row went on to the next by a wrap
  int row = 0;
  int col = 0;
  bool at_end = false;  // a character went into the last column: the next one wraps
  std::string pending;  // an escape sequence or a character still coming
  int mark_row = 0;     // a row that a new width keeps track of, as it does the cursor's
  bool raw = false;     // a control or a byte that is no character reached the screen

  int rows() const { return static_cast<int>(cells.size()); }

  void ensure_row() {
    while (row >= rows()) {
      cells.emplace_back(static_cast<std::size_t>(columns));
      wrapped.push_back(false);
    }
    if (height > 0) {
      top = std::max(top, row - height + 1);
    }
  }

  std::vector<std::string>& line() {
    ensure_row();
    return cells[static_cast<std::size_t>(row)];
  }

  void next_row() {
    ++row;
    col = 0;
    at_end = false;
    ensure_row();
  }

  void control(char command, int count) {
    at_end = false;
    switch (command) {
      case 'A':
        row = std::max(height > 0 ? top : 0, row - count);
        break;
      case 'B':
        row = height > 0 ? std::min(top + height - 1, row + count) : row + count;
        break;
      case 'C':
        col = std::min(columns - 1, col + count);
        break;
      case 'D':
        col = std::max(0, col - count);
        break;
      case 'J': {
        std::vector<std::string>& cut = line();
        std::fill(cut.begin() + col, cut.end(), std::string());
        cells.resize(static_cast<std::size_t>(row) + 1);
        wrapped.resize(cells.size());
        wrapped.back() = false;
        break;
      }
      case 'K': {
        std::vector<std::string>& cut = line();
        std::fill(cut.begin() + col, cut.end(), std::string());
        break;
      }
      default:
        break;
    }
    ensure_row();
  }

  void put(const std::string& unit) {
    if (unit == "\r") {
      col = 0;
      at_end = false;
      return;
    }
    if (unit == "\n") {  // the line feed as the terminal's output settings send it: CR LF
      next_row();
      return;
    }
    const drawn_unit drawn = draw_unit(unit);
    if (drawn_escaped(unit)) {
      raw = true;  // a control the editor never writes, or a stray byte
      return;
    }
    const int width = drawn.width;
    if (width == 0) {
      const int before = std::max(0, col - (at_end ? 0 : 1));
      line()[static_cast<std::size_t>(before)] += unit;
      return;
    }
    if (at_end || col + width > columns) {
      wrapped[static_cast<std::size_t>(row)] = true;
      next_row();
    }
    std::vector<std::string>& cells_of_row = line();
    cells_of_row[static_cast<std::size_t>(col)] = unit;
    if (width == 2 && col + 1 < columns) {
      cells_of_row[static_cast<std::size_t>(col) + 1] = wide_rest;
    }
    col += width;
    if (col >= columns) {
      col = columns - 1;
      at_end = true;
    }
  }

  void write(std::string_view bytes) {
    ensure_row();
    for (const char byte : bytes) {
      pending.push_back(byte);
      const auto lead = static_cast<unsigned char>(pending[0]);
      if (lead == 0x1B) {
        if (pending.size() < 2) {
          continue;
        }
        if (pending[1] == '[') {
          const auto last = static_cast<unsigned char>(pending.back());
          if (pending.size() == 2 || last < 0x40) {
            continue;
          }
          const int count =
              pending.size() > 3
                  ? std::max(1, static_cast<int>(std::strtol(pending.c_str() + 2, nullptr, 10)))
                  : 1;
          control(static_cast<char>(last), count);
        }
        pending.clear();
        continue;
      }
      if (pending.size() < lead_length(lead) &&
          (pending.size() == 1 || (static_cast<unsigned char>(byte) & 0xC0) == 0x80)) {
        continue;
      }
      put(std::exchange(pending, {}));
    }
  }

  // The cells of row `r` up to the last that is not blank.
  std::size_t used(int r) const {
    const std::vector<std::string>& cut = cells[static_cast<std::size_t>(r)];
    std::size_t n = cut.size();
    while (n > 0 && cut[n - 1].empty()) {
      --n;
    }
    return n;
  }

  void join_cursor_line(int width) {
    for (int r = 0; r < row && r + 1 < rows();) {
      const auto at = static_cast<std::size_t>(r);
      if (wrapped[at]) {
        cells[at].insert(cells[at].end(), cells[at + 1].begin(), cells[at + 1].end());
        cells.erase(cells.begin() + r + 1);
        wrapped.erase(wrapped.begin() + r);
        --row;
        mark_row -= mark_row > r ? 1 : 0;
        continue;
      }
      if (used(r) > static_cast<std::size_t>(width)) {
        std::vector<std::string> rest(cells[at].begin() + width, cells[at].end());
        cells[at].resize(static_cast<std::size_t>(width));
        cells.insert(cells.begin() + r + 1, std::move(rest));
        wrapped.insert(wrapped.begin() + r + 1, false);
        wrapped[at] = true;
        ++row;
        mark_row += mark_row > r ? 1 : 0;
      }
      ++r;
    }
    for (std::vector<std::string>& cut : cells) {
      cut.resize(std::max(cut.size(), static_cast<std::size_t>(width)));
    }
    columns = width;
    col = std::min(col, width - 1);
    at_end = false;
  }

  // The window made `width` columns wide.
  void resize(int width) {
    if (resized == new_width::joins_cursor_line) {
      join_cursor_line(width);
      return;
    }
    if (resized == new_width::keeps_rows) {
      for (std::vector<std::string>& cut : cells) {
        cut.resize(static_cast<std::size_t>(width));
        if (!cut.empty() && cut.back() == wide_rest) {
          cut.back().clear();
        }
      }
      columns = width;
      col = std::min(col, width - 1);
      at_end = false;
      return;
    }
    // Rows that wraps joined are one line again, wrapped anew; the cursor and the mark keep
    // their place in their line.
    std::vector<std::vector<std::string>> lines;
    int cursor_line = 0;
    int cursor_at = 0;
    int mark_line = 0;
    for (int r = 0; r < rows(); ++r) {
      if (r == 0 || !wrapped[static_cast<std::size_t>(r) - 1]) {
        lines.emplace_back();
      }
      std::vector<std::string>& joined = lines.back();
      if (r == row) {
        cursor_line = static_cast<int>(lines.size()) - 1;
        cursor_at = static_cast<int>(joined.size()) + col + (at_end ? 1 : 0);
      }
      if (r == mark_row) {
        mark_line = static_cast<int>(lines.size()) - 1;
      }
      joined.insert(joined.end(), cells[static_cast<std::size_t>(r)].begin(),
                    cells[static_cast<std::size_t>(r)].end());
    }
    columns = width;
    cells.clear();
    wrapped.clear();
    for (int l = 0; l < static_cast<int>(lines.size()); ++l) {
      std::vector<std::string>& joined = lines[static_cast<std::size_t>(l)];
      std::size_t used = joined.size();
      while (used > 0 && joined[used - 1].empty()) {
        --used;
      }
      const bool has_cursor = l == cursor_line;
      if (has_cursor) {
        used = std::max(used, static_cast<std::size_t>(cursor_at) + 1);
        joined.resize(std::max(joined.size(), used));
      }
      if (l == mark_line) {
        mark_row = rows();
      }
      cells.emplace_back(static_cast<std::size_t>(width));
      wrapped.push_back(false);
      int c = 0;
      for (std::size_t i = 0; i < used; ++i) {
        if (joined[i] == wide_rest) {
          continue;
        }
        const bool wide = i + 1 < joined.size() && joined[i + 1] == wide_rest;
        const int w = wide ? 2 : 1;
        if (c + w > width) {
          wrapped.back() = true;
          cells.emplace_back(static_cast<std::size_t>(width));
          wrapped.push_back(false);
          c = 0;
        }
        if (has_cursor && static_cast<int>(i) == cursor_at) {
          row = rows() - 1;
          col = c;
        }
        cells.back()[static_cast<std::size_t>(c)] = joined[i];
        if (wide) {
          cells.back()[static_cast<std::size_t>(c) + 1] = wide_rest;
        }
        c += w;
      }
    }
    at_end = false;
  }

  // The text of row `r`, without the blanks at its end.
  std::string text(int r) const {
    std::string shown;
    if (r < 0 || r >= rows()) {
      return shown;
    }
    const std::vector<std::string>& cut = cells[static_cast<std::size_t>(r)];
    for (std::size_t c = 0; c < cut.size() && c < static_cast<std::size_t>(columns); ++c) {
      if (cut[c] != wide_rest) {
        shown += cut[c].empty() ? " " : cut[c];
      }
    }
    shown.erase(shown.find_last_not_of(' ') + 1);
    return shown;
  }

  // The rows in the window, blank ones below the last written too.
  std::vector<std::string> window() const {
    std::vector<std::string> shown;
    for (int r = top; r < top + height; ++r) {
      shown.push_back(text(r));
    }
    return shown;
  }

  std::vector<std::string> texts(int from = 0) const {
    std::vector<std::string> shown;
    for (int r = from; r < rows(); ++r) {
      shown.push_back(text(r));
    }
    return shown;
  }
};
