// Key answers on POSIX: a raw terminal mode for the whole question, else plain bytes.
#include <termios.h>
#include <unistd.h>

#include "console/input_byte.h"
#include "console/key_input.h"
#include "console/signals.h"

namespace {

key_read read_keys(bool (*wanted)(unsigned char)) {
  for (unsigned char code = 0; read_input_byte(code);) {
    if (wanted(code)) {
      return {false, code};
    }
  }
  return {true, 0};
}

}  // namespace

key_read read_key_until(bool (*wanted)(unsigned char code)) {
  termios found{};
  if (tcgetattr(STDIN_FILENO, &found) != 0) {
    return read_keys(wanted);
  }
  // No line editing, no echo and no signal keys, so that Ctrl-C arrives as code 3.
  termios raw = found;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  take_terminal(found, raw);
  const key_read key = read_keys(wanted);
  give_terminal_back();
  return key;
}
