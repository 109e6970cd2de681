// How text from outside (typed or a file's name) is drawn at a terminal: in UTF-8 units,
// each with the columns it takes, and controls and stray bytes shown escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bytes of the UTF-8 character that `lead` starts, by that byte alone: 2 to 4, or 1 for
// a byte that starts none.
std::size_t lead_length(unsigned char lead);

// The length of the unit that starts at `at` in `text`: a whole UTF-8 character, or a single
// byte where none starts there (a stray byte, an overlong form, a surrogate).
std::size_t unit_length(std::string_view text, std::size_t at);

// The columns that code point `c` takes: 0 for combining marks and other zero-width
// characters, 2 for East Asian wide and full-width ones, 1 for the rest.
int code_point_width(char32_t c);

// Whether a unit is drawn as its bytes, each as \xHH, rather than as itself: a control,
// DEL, a C1 control, a format character or a line or paragraph separator, which change how
// a terminal lays out what follows, or bytes that are no whole UTF-8 character.
bool drawn_escaped(std::string_view unit);
// `byte` as \xHH, ended by a zero byte.
void escape_byte(unsigned char byte, char (&escaped)[5]);

// One unit as it is drawn: itself where it is a printable character, else escaped.
struct drawn_unit {
  std::string shown;
  int width;  // columns
};
drawn_unit draw_unit(std::string_view unit);

// The columns of the whole text, drawn unit by unit (as shown_text shows it).
int shown_width(std::string_view text);
