// Standard input past any stream buffer: single bytes, and lines where a console hands them
// over whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Reads the next byte of standard input; false once no byte can come: the end of the input,
// or a read error such as EIO from a terminal that hung up. A read that is interrupted, or
// that finds nothing yet on a non-blocking input, waits and reads again. At a key question
// this is the key's code.
bool read_input_byte(unsigned char& byte);

// Reads into `buffer` up to `size` bytes of standard input, but never past the next line
// feed, so that a key question after the line reads the byte after it; as many as a pipe
// shows to have come, where the system can look, else one. Returns how many, 0 once no byte
// can come, as read_input_byte.
std::size_t read_input_bytes_of_line(char* buffer, std::size_t size);

enum class input_read { byte, ended, interrupted };
// Reads the next byte of standard input once: `interrupted` where a signal came first, or a
// non-blocking input had nothing yet, so that the caller can see to what came meanwhile.
input_read read_input_byte_once(unsigned char& byte);

// What a Tab typed in a console's line gives: the text before the cursor completed, and the
// names to list below the line, which is then drawn again under them; empty for none.
struct tab_result {
  std::string before;
  std::string listing;
};

// Completes the word before the cursor at a Tab: `before` is the line's text before the
// cursor, as UTF-8; `again` says that nothing was typed since the last Tab; `columns` is the
// window's width.
using tab_completer = tab_result (*)(std::string_view before, bool again, std::size_t columns);

// Where standard input is a console that hands over each line as characters of its own (the
// Windows console), reads one line into `buffer` as UTF-8 and returns its length, 0 once the
// input has ended; nothing where standard input is read byte by byte. With a `completer`
// (not null), and where the console can, a Tab hands the line to it and the read goes on
// with the completed line, as the console's own editing had typed it.
std::optional<std::size_t> read_console_line(char* buffer, std::size_t size,
                                             tab_completer completer);
