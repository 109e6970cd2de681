// The line-at-a-time stream buffer over standard input.
#include "console/line_input.h"

#include <algorithm>
#include <utility>

#include "console/entry_text.h"
#include "platform/standard_input.h"

std::size_t read_input_line(char* buffer, std::size_t size) {
  if (const std::optional<std::size_t> line = read_console_line(buffer, size, nullptr)) {
    return *line;
  }
  // One byte per read, so that nothing past the line is taken. A CR before the LF is a
  // blank to the entries.
  std::size_t stored = 0;
  unsigned char byte = 0;
  while (stored < size && read_input_byte(byte)) {
    buffer[stored++] = static_cast<char>(byte);
    if (byte == '\n') {
      break;
    }
  }
  return stored;
}

void line_input_buf::hold_prompt(std::string_view prompt, entry_kind kind) {
  prompt_ = prompt;
  prompt_drawn_ = false;
  kind_ = kind;
}

std::string line_input_buf::unused_prompt() {
  std::string unused = prompt_drawn_ ? std::string() : prompt_;
  prompt_.clear();
  return unused;
}

std::size_t line_input_buf::next_line(char*& line) {
  if (editor_ != nullptr) {
    switch (read_edited_line(*editor_, prompt_, kind_, edited_)) {
      case edited_line::read:
        prompt_drawn_ = true;
        // A line of blanks leaves the entry waiting: the next line is asked for with the
        // prompt again, as a shell does. Any other line answers it.
        if (!std::all_of(edited_.begin(), edited_.end(), [](char c) { return is_blank(c); })) {
          prompt_.clear();
        }
        line = edited_.data();
        return edited_.size();
      case edited_line::ended:
        prompt_drawn_ = true;
        return 0;
    }
  }
  line = buffer_.data();
  return read_input_line(buffer_.data(), buffer_.size());
}

line_input_buf::int_type line_input_buf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  if (ended_) {
    return traits_type::eof();
  }
  char* line = nullptr;
  const std::size_t n = next_line(line);
  ended_ = n == 0;
  if (ended_) {
    return traits_type::eof();
  }
  setg(line, line, line + n);
  return traits_type::to_int_type(*gptr());
}
