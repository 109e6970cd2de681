// The operator's answers: single-key Y/N answers, the map file name and the two offsets.
#pragma once

#include <cstdint>
#include <istream>
#include <span>

#include "platform/map_file.h"

struct yes_no_answer {
  bool answered;  // false when the input ended before Y or N came
  char letter;    // 'Y' or 'N' when answered
};

// Reads keys straight from standard input, past any stream buffer, until one folds to Y or
// N; every other key is ignored silently. At a terminal the terminal is in the key mode
// from the first read to the last, so that no key between them meets its line mode.
yes_no_answer ask_yes_no();

// Stores the next blank-delimited word of `in` in `name`, zero-terminated, as
// store_file_name keeps it. A word longer than 127 bytes as typed or as kept, or holding a
// zero byte, is consumed and refused, leaving `name` untouched.
bool read_file_name(std::istream& in, std::span<char, map_name_size> name);

// Reads one signed whole number, base from its prefix (0x hex, 0 octal, else decimal),
// wrapping modulo 2^32. Leaves `value` untouched when `in` has already failed or ends first.
bool read_offset(std::istream& in, std::int32_t& value);
