// The terminal on POSIX: the tests for a terminal, its keys and size, and the settings that
// the raw mode saves and puts back. Nothing else in the program changes the settings.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standard_input.h"
#include "platform/terminal.h"
#include "platform/terminal_guard.h"

namespace {

// The settings found and the mode taken, for the signal handlers to put back and take
// again; a handler can reach nothing else, so they live at file scope. Each is written only
// while no handler of the guard is installed.
termios found_settings{};
termios taken_mode{};
// Whether a scope has the terminal: a second scope inside it leaves it alone.
bool held = false;
// The terminal opened again without blocking, for the scope's reads. The wait says when
// there is something to read, but a shell that shares the terminal may take it first
// (before `fg` makes the run the foreground): a read must then go back to the wait, where a
// stop or a continue is seen, rather than block. A descriptor of its own leaves the
// shell's open file alone.
int keys_fd = -1;

// The one rule for touching the settings: never from the background of the terminal. A run
// that a shell has sent there must leave the shell's settings alone; with SIGTTOU held, as
// in a handler, the system would let it change them all the same. A terminal that is not
// the run's controlling terminal has no foreground to ask about.
bool may_touch_terminal() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

// Stops the run while it is in the background of its terminal, until a shell brings it to
// the foreground; SIGTTOU is not held yet.
void wait_for_foreground() {
#ifdef MAPTRANSPOSE_TCDRAIN_STOPS_BACKGROUND
  (void)tcdrain(STDIN_FILENO);
#else
  // As shells do, since tcdrain need not stop it: SIGTTOU to its own group until the
  // terminal's foreground is that group. Ignored or blocked, as under a shell without job
  // control, it would stop nothing; in an orphaned group the system drops it, so the tries
  // end, and the run goes on as tcdrain's EIO would let it.
  struct sigaction action {};
  sigset_t blocked;
  sigemptyset(&blocked);
  if (sigaction(SIGTTOU, nullptr, &action) != 0 || action.sa_handler == SIG_IGN ||
      sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGTTOU) == 1) {
    return;
  }
  for (int tries = 0; tries < 1000 && !may_touch_terminal(); ++tries) {
    (void)kill(0, SIGTTOU);
  }
#endif
}

void switch_to_taken_mode() {
  // TCSANOW keeps whatever the operator has typed ahead.
  if (may_touch_terminal()) {
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &taken_mode);
  }
}

// Whether the system has a description of the terminal `term`, in the places where terminal
// descriptions are kept, by first letter or by its code in hexadecimal. A system that keeps
// none of those places describes terminals some other way, and takes any name.
bool terminal_known(std::string_view term) {
  if (term.find('/') != std::string_view::npos) {
    return false;
  }
  std::vector<std::string> places;
  if (const char* own = std::getenv("TERMINFO")) {
    places.emplace_back(own);
  }
  if (const char* home = std::getenv("HOME")) {
    places.push_back(std::string(home) + "/.terminfo");
  }
  // TERMINFO_DIRS lists more places, separated by colons; an empty one is the system's own.
  if (const char* more = std::getenv("TERMINFO_DIRS")) {
    for (std::string_view list(more); !list.empty();) {
      const std::size_t colon = std::min(list.find(':'), list.size());
      if (colon > 0) {
        places.emplace_back(list.substr(0, colon));
      }
      list.remove_prefix(std::min(colon + 1, list.size()));
    }
  }
  for (const char* system_place : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                   "/usr/lib/terminfo", "/usr/share/misc/terminfo"}) {
    places.emplace_back(system_place);
  }
  static constexpr char hex[] = "0123456789abcdef";
  const auto first = static_cast<unsigned char>(term[0]);
  const std::string subfolders[] = {std::string(1, term[0]), {hex[first >> 4], hex[first & 0xF]}};
  bool any_place = false;
  struct stat info {};
  for (const std::string& place : places) {
    if (place.empty() || stat(place.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      continue;
    }
    any_place = true;
    for (const std::string& sub : subfolders) {
      std::string path = place;
      path.append("/").append(sub).append("/").append(term);
      if (stat(path.c_str(), &info) == 0) {
        return true;
      }
    }
  }
  return !any_place;
}

unsigned char key_or_none(cc_t key) {
  return key == _POSIX_VDISABLE ? 0 : static_cast<unsigned char>(key);
}

}  // namespace

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}

console_window console_of_run() {
  return {0, false, false};  // a terminal's window is the terminal program's, never the run's
}

bool terminal_edits_lines() {
  const char* const term = std::getenv("TERM");
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 && term != nullptr &&
         *term != '\0' && std::string_view(term) != "dumb" && terminal_known(term);
}

terminal_keys keys_of_terminal() {
  termios now{};
  if (tcgetattr(STDIN_FILENO, &now) != 0) {
    return {0x7F, 0x15, 0x17, 0x04, 0x03, 0x1C, 0x1A};
  }
  return {key_or_none(now.c_cc[VERASE]),  key_or_none(now.c_cc[VKILL]),
          key_or_none(now.c_cc[VWERASE]), key_or_none(now.c_cc[VEOF]),
          key_or_none(now.c_cc[VINTR]),   key_or_none(now.c_cc[VQUIT]),
          key_or_none(now.c_cc[VSUSP])};
}

int terminal_columns() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

terminal_mode_scope::terminal_mode_scope(input_mode mode) : taken(false) {
  if (mode == input_mode::as_found || held) {
    return;
  }
  // A run in the background waits here until it is in the foreground. Only then are the
  // settings the run's to find; in the background they are the shell's own, such as its line
  // editor's mode.
  wait_for_foreground();
  termios found{};
  if (tcgetattr(STDIN_FILENO, &found) != 0) {
    return;
  }
  taken = true;
  held = true;
  termios wanted = found;
  // No line editing, no echo and no signal keys, so that Ctrl-C arrives as code 3; output
  // is processed as before.
  wanted.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  wanted.c_cc[VMIN] = 1;
  wanted.c_cc[VTIME] = 0;
  found_settings = found;
  taken_mode = wanted;
  if (const char* const name = ttyname(STDIN_FILENO)) {
    keys_fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  // The mode at once, so that a key typed right after the question is already a key; a
  // signal that comes meanwhile waits for the guard.
  guard_terminal(switch_to_taken_mode);
}

terminal_mode_scope::~terminal_mode_scope() {
  if (taken) {
    unguard_terminal(put_found_settings_back);
    held = false;
    if (keys_fd >= 0) {
      (void)close(keys_fd);
      keys_fd = -1;
    }
  }
}

void put_found_settings_back() {
  if (may_touch_terminal()) {
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
  }
}

bool terminal_in_foreground() {
  return may_touch_terminal();
}

bool take_mode_again() {
  if (!may_touch_terminal()) {
    return false;
  }
  switch_to_taken_mode();
  return true;
}

terminal_input read_terminal_input(unsigned char& byte, std::int32_t timeout_ms) {
  if (!held) {
    return read_input_byte(byte) ? terminal_input::byte : terminal_input::ended;
  }
  for (;;) {
    const terminal_news news = wait_for_input(timeout_ms);
    if (news == terminal_news::timed_out) {
      return terminal_input::timed_out;
    }
    if (news != terminal_news::input) {
      return news == terminal_news::resized ? terminal_input::resized : terminal_input::resumed;
    }
    if (keys_fd < 0) {
      const input_read read = read_input_byte_once(byte);
      if (read != input_read::interrupted) {
        return read == input_read::byte ? terminal_input::byte : terminal_input::ended;
      }
      continue;  // back to the wait, which has the news of a stop or a resize
    }
    const ssize_t n = read(keys_fd, &byte, 1);
    if (n == 1) {
      return terminal_input::byte;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return terminal_input::ended;
    }
  }
}

void act_on_signal_key(signal_key key) {
  // As the terminal would: the signal to the whole group in the foreground, the run's own.
  // The guard's handlers give the terminal back first.
  const int sig = key == signal_key::interrupt ? SIGINT
                  : key == signal_key::quit    ? SIGQUIT
                                               : SIGTSTP;
  (void)kill(0, sig);
}
