// The bytes of an entry: the blanks that separate its words, and text from outside (a
// file's name, what stood where a number should) as it may be sent to a terminal.
#pragma once

#include <span>
#include <string>
#include <string_view>

// The six codes that separate the words of an entry; the locale plays no part.
constexpr bool is_blank(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// `text` with every control character shown as \xHH: those below 0x20, DEL, the C1
// controls, which UTF-8 spells C2 80 to C2 9F, and the format characters and separators
// that reorder or break a terminal's line (as drawn_escaped has them), a \xHH for each of
// their bytes; and so is every byte that starts no whole UTF-8 character, which a terminal
// might take for a control. Every other character is kept, so that a name shows as it is.
std::string shown_text(std::string_view text);
// The same in `storage`, without taking memory: as much of it as fits, never a part of an
// escape.
std::string_view shown_text(std::string_view text, std::span<char> storage);
