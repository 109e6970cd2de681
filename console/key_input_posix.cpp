// Single-key reads on POSIX: a raw terminal mode for the one read, else plain bytes.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console/key_input.h"

namespace {

key_read read_one_byte() {
  for (;;) {
    unsigned char code = 0;
    const ssize_t n = read(STDIN_FILENO, &code, 1);
    if (n == 1) {
      return {false, code};
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // The end of the input, or an error such as EIO from a terminal that hung up: no key
    // can come any more.
    return {true, 0};
  }
}

}  // namespace

key_read read_key() {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    return read_one_byte();
  }
  // No line editing, no echo and no signal keys, so that Ctrl-C arrives as code 3. TCSANOW
  // keeps whatever the operator has typed ahead.
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  const bool switched = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  const key_read key = read_one_byte();
  if (switched) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  return key;
}
