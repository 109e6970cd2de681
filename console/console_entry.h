// The operator's answers: single-key Y/N answers, the map file name and the two offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>

#include "console/name_quoting.h"
#include "platform/map_file.h"
#include "platform/terminal.h"

// Stores the name `typed` in `name`, zero-terminated, in the form that the open takes.
// Returns false, leaving `name` untouched, when that form would not fit in 127 bytes.
bool store_file_name(std::string_view typed, std::span<char, map_name_size> name);

struct yes_no_answer {
  bool answered;  // false when the input ended before Y or N came
  char letter;    // 'Y' or 'N' when answered
};

// Reads keys straight from standard input, past any stream buffer, until one folds to Y or
// N; every other key is ignored silently. At a terminal the keys are read in the key mode of
// `terminal`, what the dialogue took, or where it took none, in that mode taken from the
// first read to the last, so that no key between them meets the line mode; `question`, the
// line on screen, is written again when the run comes back from a stop.
yes_no_answer ask_yes_no(std::string_view question, const terminal_mode_scope& terminal);

enum class name_read {
  stored,     // the word is in `name`
  none,       // the input ended before a word
  too_long,   // longer than 127 bytes as typed or as kept
  zero_byte,  // a zero byte would end the name early and open some other file
};

struct name_entry {
  name_read result;
  // The word as typed, for what the run says of it: the whole characters in its first 255
  // bytes, and "..." where it is longer.
  std::string typed;
};

// Stores the next word of `in` in `name`, zero-terminated, as store_file_name keeps it. The
// word ends at the first blank outside quotes; `quoting` says how blanks are quoted, and
// the quoting is removed. A word that cannot be kept is consumed and refused, leaving
// `name` untouched.
name_entry read_file_name(std::istream& in, std::span<char, map_name_size> name,
                          name_quoting quoting);

enum class offset_read {
  stored,        // the number is in `value`
  ended,         // the input ended before a number
  not_a_number,  // no digit where one must be: 0 is stored and the stream has failed
  not_read,      // the stream had failed at an earlier entry, so nothing was read
};

struct offset_entry {
  offset_read result;
  // For `not_a_number`: the word that stands where the number should, sign and base prefix
  // included, for what the run says of it: the whole characters in its first 40 bytes, and
  // "..." where it is longer.
  std::string found;

  bool read() const { return result == offset_read::stored; }
};

// Reads one signed whole number, base from its prefix (0x hex, 0 octal, else decimal),
// wrapping modulo 2^32. Leaves `value` untouched when `in` has already failed or ends first.
offset_entry read_offset(std::istream& in, std::int32_t& value);
