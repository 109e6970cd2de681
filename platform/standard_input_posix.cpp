// Standard input on POSIX: bytes from the descriptor, waiting out EINTR and a non-blocking
// descriptor.
#include <unistd.h>
#ifdef MAPTRANSPOSE_HAVE_PPOLL
#include <poll.h>
#else
#include <sys/select.h>
#endif

#include <cerrno>
#include <cstddef>
#include <optional>

#include "platform/standard_input.h"

namespace {

int wait_for_standard_input() {
#ifdef MAPTRANSPOSE_HAVE_PPOLL
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return poll(&input, 1, -1);
#else
  // select where poll may not be trusted on a terminal, as on macOS.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(STDIN_FILENO, &readable);
  return select(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr);
#endif
}

}  // namespace

input_read read_input_byte_once(unsigned char& byte) {
  const ssize_t n = read(STDIN_FILENO, &byte, 1);
  if (n == 1) {
    return input_read::byte;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
             ? input_read::interrupted
             : input_read::ended;
}

bool read_input_byte(unsigned char& byte) {
  for (;;) {
    const input_read read = read_input_byte_once(byte);
    if (read != input_read::interrupted) {
      return read == input_read::byte;
    }
    if (errno != EINTR) {
      // A parent left the descriptor non-blocking: nothing yet is not the end of the input.
      if (wait_for_standard_input() < 0 && errno != EINTR) {
        return false;
      }
    }
  }
}

std::size_t read_input_bytes_of_line(char* buffer, std::size_t size) {
  // A pipe cannot be looked into, nor given back what was read past the line.
  unsigned char byte = 0;
  if (size == 0 || !read_input_byte(byte)) {
    return 0;
  }
  buffer[0] = static_cast<char>(byte);
  return 1;
}

std::optional<std::size_t> read_console_line(char* /*buffer*/, std::size_t /*size*/,
                                             tab_completer /*completer*/) {
  return std::nullopt;  // a terminal's lines arrive as bytes
}
