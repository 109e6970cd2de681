// Standard error where it is a console that takes characters rather than bytes.
#pragma once

#include <cstddef>
#include <string_view>

// The longest line, in bytes, that write_error_console_line writes as characters.
constexpr std::size_t longest_console_error_line = 2048;

// Writes `line`, UTF-8 ending with "\n", to standard error as characters where standard
// error is such a console (the Windows console, whose code page could not carry every
// name), and returns true; false, writing nothing, where it takes the bytes as they are or
// where `line` is longer than longest_console_error_line.
bool write_error_console_line(std::string_view line);
