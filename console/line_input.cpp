// The line-at-a-time stream buffer over standard input.
#include "console/line_input.h"

#include <utility>

void line_input_buf::hold_prompt(std::string_view prompt, entry_kind kind) {
  prompt_ = prompt;
  kind_ = kind;
}

std::string line_input_buf::unused_prompt() {
  return std::exchange(prompt_, {});
}

line_input_buf::int_type line_input_buf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  if (ended_) {
    return traits_type::eof();
  }
  char* line = buffer_.data();
  std::size_t n = 0;
  if (editor_ != nullptr) {
    ended_ = !read_edited_line(*editor_, std::exchange(prompt_, {}), kind_, edited_);
    line = edited_.data();
    n = ended_ ? 0 : edited_.size();
  } else {
    n = read_input_line(buffer_.data(), buffer_.size());
    ended_ = n == 0;
  }
  if (ended_) {
    return traits_type::eof();
  }
  setg(line, line, line + n);
  return traits_type::to_int_type(*gptr());
}
