// Standard input as a stream that never reads past the end of the line it is on.
#pragma once

#include <array>
#include <cstddef>
#include <streambuf>

// Reads up to one line (through its line feed) into `buffer`, or less when the buffer
// fills first. Returns the number of bytes stored; 0 once the input has ended.
std::size_t read_input_line(char* buffer, std::size_t size);

// Bytes after the current line stay unread by the stream, so that a key answer taken
// straight from standard input gets the first byte after that line, as at a console.
struct line_input_buf : std::streambuf {
 protected:
  int_type underflow() override;

 private:
  std::array<char, 4096> buffer_{};
  bool ended_ = false;  // once the input has ended it is never read again
};
