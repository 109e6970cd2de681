// The line-at-a-time stream buffer over standard input.
#include "console/line_input.h"

line_input_buf::int_type line_input_buf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  if (ended_) {
    return traits_type::eof();
  }
  const std::size_t n = read_input_line(buffer_.data(), buffer_.size());
  if (n == 0) {
    ended_ = true;
    return traits_type::eof();
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
  return traits_type::to_int_type(*gptr());
}
