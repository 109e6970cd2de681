// Single-key reads on POSIX: a raw terminal mode for the one read, else plain bytes.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/key_input.h"

namespace {

// The signals that can reach a raw read from outside; the keys send none in raw mode.
constexpr std::array<int, 4> ending_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal's settings as found, for the signal handler to put back. A handler can
// reach nothing else, so this one value lives at file scope, set before any handler is.
termios found_settings{};

extern "C" void give_back_terminal_and_end(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
  // The signal is blocked while its handler runs, so the raised one arrives on return,
  // with the default effect: the exit status still names the signal. Neither call can
  // fail with these arguments.
  (void)signal(sig, SIG_DFL);
  (void)raise(sig);
}

using saved_actions = std::array<struct sigaction, ending_signals.size()>;

// Installs the handler for each ending signal that is not ignored; an ignored one, as
// under nohup, stays ignored.
saved_actions guard_terminal() {
  saved_actions saved{};
  struct sigaction guard {};
  guard.sa_handler = give_back_terminal_and_end;
  sigemptyset(&guard.sa_mask);
  for (const int sig : ending_signals) {
    sigaddset(&guard.sa_mask, sig);
  }
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    sigaction(ending_signals[i], nullptr, &saved[i]);
    if (saved[i].sa_handler != SIG_IGN) {
      sigaction(ending_signals[i], &guard, nullptr);
    }
  }
  return saved;
}

void unguard_terminal(const saved_actions& saved) {
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    sigaction(ending_signals[i], &saved[i], nullptr);
  }
}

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
  found_settings = saved;
  const saved_actions actions = guard_terminal();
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
  unguard_terminal(actions);
  return key;
}
