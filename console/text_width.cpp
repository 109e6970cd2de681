// UTF-8 units and their display columns, by the Unicode ranges that terminals draw narrow,
// wide or not at all; the locale plays no part.
#include "console/text_width.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

struct code_range {
  char32_t first;
  char32_t last;
};

// Combining marks, joiners, variation selectors and the like: drawn on the character before.
constexpr code_range zero_width[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0902},
    {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the emoji that terminals draw wide.
constexpr code_range double_width[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t n>
bool in_ranges(const code_range (&ranges)[n], char32_t c) {
  const auto* after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                       [](char32_t v, const code_range& r) { return v < r.first; });
  return after != std::begin(ranges) && c <= std::prev(after)->last;
}

std::uint8_t byte_at(std::string_view text, std::size_t at) {
  return static_cast<std::uint8_t>(text[at]);
}

// The code point of a whole unit of more than one byte.
char32_t code_point(std::string_view unit) {
  char32_t c = byte_at(unit, 0) & (0x7F >> unit.size());
  for (std::size_t i = 1; i < unit.size(); ++i) {
    c = (c << 6) | (byte_at(unit, i) & 0x3F);
  }
  return c;
}

}  // namespace

std::size_t unit_length(std::string_view text, std::size_t at) {
  const std::uint8_t lead = byte_at(text, at);
  std::size_t length = 0;
  // The bounds of the second byte keep out overlong forms, surrogates and code points past
  // U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 1;
  }
  if (at + length > text.size()) {
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte_at(text, at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      return 1;
    }
  }
  return length;
}

int code_point_width(char32_t c) {
  if (in_ranges(zero_width, c)) {
    return 0;
  }
  return in_ranges(double_width, c) ? 2 : 1;
}

drawn_unit draw_unit(std::string_view unit) {
  const std::uint8_t lead = byte_at(unit, 0);
  const bool whole = unit_length(unit, 0) == unit.size();
  const bool control =
      unit.size() == 1 ? lead < 0x20 || lead >= 0x7F : !whole || code_point(unit) < 0xA0;
  if (!control) {
    return {std::string(unit), unit.size() == 1 ? 1 : code_point_width(code_point(unit))};
  }
  drawn_unit drawn{{}, 0};
  for (const char byte : unit) {
    char escaped[5];
    (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(byte));
    drawn.shown += escaped;
    drawn.width += 4;
  }
  return drawn;
}

int shown_width(std::string_view text) {
  int width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = unit_length(text, at);
    width += draw_unit(text.substr(at, length)).width;
    at += length;
  }
  return width;
}
