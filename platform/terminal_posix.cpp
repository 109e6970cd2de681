// The terminal's settings on POSIX: the raw mode that the dialogue takes, given back on every
// signal that ends or stops the run, with the wait for keys that brings news of a resize or a
// return from a stop, and the looks at the terminal that decide them (whether there is one,
// its keys and size, whether its description lets the editor draw). Nothing else in the
// program changes the settings or handles those signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef MAPTRANSPOSE_HAVE_PPOLL
#include <poll.h>
#else
#include <sys/select.h>
#endif
#ifdef MAPTRANSPOSE_RESERVED_SIGNALS
#include <sys/signalfd.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <span>

#include "platform/standard_input.h"
#include "platform/terminal.h"
#include "platform/terminal_description.h"

namespace {

// Room for every signal number there is: NSIG counts only the old ones where the real-time
// ones come after it (FreeBSD's 32 against its SIGRTMAX of 126).
constexpr int signal_room = NSIG > 129 ? NSIG : 129;

}  // namespace

// What a scope that took the terminal opened and must put back, none of which a handler
// reads: each signal's handling before the guard, written only with every signal held.
struct terminal_guard {
  std::array<struct sigaction, signal_room> saved_actions{};
  std::array<bool, signal_room> guarded{};
  // The terminal opened again without blocking, for the scope's reads. The wait says when
  // there is something to read, but a shell that shares the terminal may take it first
  // (before `fg` makes the run the foreground): a read must then go back to the wait, where
  // a stop or a continue is seen, rather than block. A descriptor of its own leaves the
  // shell's open file alone.
  int keys_fd = -1;
  // The watch for the signals that the C library keeps for itself; -1 where there is none.
  int reserved_watch = -1;
};

namespace {

// The signals whose default is to be ignored, as this system defines them: the guard leaves
// them alone, so that one of them changes nothing, as it would without the guard. SIGWINCH
// and SIGCONT have handlers of their own; every other signal ends or stops the run.
constexpr int ignored_by_default[] = {
    SIGCHLD,
    SIGURG,
    SIGWINCH,
#if (defined(__APPLE__) || defined(__FreeBSD__) || defined(__DragonFly__) || \
     defined(__NetBSD__) || defined(__OpenBSD__)) &&                         \
    defined(SIGIO)
    // On the BSDs and macOS; on Linux and the System V systems SIGIO (SIGPOLL) ends the run.
    SIGIO,
#endif
#if defined(SIGINFO) && !defined(__linux__)
    SIGINFO,  // Linux names its SIGPWR so on Alpha, and that ends the run
#endif
#if defined(__NetBSD__) || defined(__sun)
    // Linux's SIGPWR ends the run.
    SIGPWR,
#endif
#ifdef SIGTHR
    SIGTHR,  // FreeBSD's and OpenBSD's, for threads
#endif
#ifdef SIGLIBRT
    SIGLIBRT,  // FreeBSD's, for its real-time library
#endif
#ifdef SIGWAITING
    SIGWAITING,  // illumos's, for threads, as are the next two
#endif
#ifdef SIGLWP
    SIGLWP,
#endif
#ifdef SIGCANCEL
    SIGCANCEL,
#endif
};

bool in_table(int sig) {
  return std::find(std::begin(ignored_by_default), std::end(ignored_by_default), sig) !=
         std::end(ignored_by_default);
}

int highest_signal_number() {
  int highest = NSIG - 1;
#ifdef SIGRTMAX
  highest = std::max(highest, static_cast<int>(SIGRTMAX));
#endif
#ifdef _SIG_MAXSIG
  // FreeBSD's kernel sends and lets a handler take numbers past SIGRTMAX, up to this (128),
  // and their default ends the run as any signal's without a default of its own does.
  highest = std::max(highest, static_cast<int>(_SIG_MAXSIG));
#endif
  return std::min(highest, signal_room - 1);
}

bool stops_the_run(int sig) {
  return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

// File scope holds what the signal handlers must reach, and nothing else.
// The settings found and the mode taken, written only while no handler of the guard is in.
termios found_settings{};
termios taken_mode{};
// Set by the handlers, for the wait to report.
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t resumed = 0;
// Set by a stop's handler once the run goes on: the SIGCONT that let it go on finds the mode
// taken again already, and has its handler run only after the stop's has returned.
volatile sig_atomic_t continued_from_stop = 0;

// The one rule for touching the settings: never from the background of the terminal. A run
// that a shell has sent there must leave the shell's settings alone; with SIGTTOU held, as
// in a handler, the system would let it change them all the same. A terminal that is not
// the run's controlling terminal has no foreground to ask about. Safe in a handler.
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

// Both safe in a handler. TCSANOW keeps whatever the operator has typed ahead.
void put_found_settings_back() {
  if (may_touch_terminal()) {
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
  }
}

// Takes the mode again after a stop, where the run may touch the terminal, and says whether
// it did.
bool take_mode_again() {
  if (!may_touch_terminal()) {
    return false;
  }
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &taken_mode);
  return true;
}

extern "C" void give_back_terminal_first(int sig);

extern "C" void note_resize(int /*sig*/) {
  resized = 1;
}

// A run that goes on in the foreground takes its mode again and draws its line again; one
// sent to the background by `bg` leaves the shell's terminal alone until it is read from
// (and stopped by SIGTTIN) or brought to the foreground, when SIGCONT comes again.
extern "C" void note_continue(int /*sig*/) {
  const int saved_errno = errno;
  if (continued_from_stop != 0) {
    continued_from_stop = 0;
  } else if (take_mode_again()) {
    resumed = 1;
  }
  errno = saved_errno;
}

struct sigaction guard_action() {
  struct sigaction guard {};
  guard.sa_handler = give_back_terminal_first;
  // No other signal comes between the settings and the signal's own effect.
  sigfillset(&guard.sa_mask);
  return guard;
}

// Whether a stop has been overtaken before it took effect: the run was continued already
// (SIGCONT waits, held, for this handler), or a read or write from the background stopped
// it after the shell made it the foreground. Stopping then would wait for a SIGCONT that
// has come and gone.
bool stop_overtaken(int sig) {
  sigset_t pending;
  sigemptyset(&pending);
  return (sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1) ||
         ((sig == SIGTTIN || sig == SIGTTOU) && may_touch_terminal());
}

// Every call here is async-signal-safe, and none can fail with these arguments.
extern "C" void give_back_terminal_first(int sig) {
  const int saved_errno = errno;
  if (stops_the_run(sig) && stop_overtaken(sig)) {
    errno = saved_errno;
    return;  // the read or write is tried again, and SIGCONT's handler takes the mode
  }
  put_found_settings_back();
  (void)signal(sig, SIG_DFL);
  (void)raise(sig);
  if (stops_the_run(sig)) {
    // Unblocked, the raised signal stops the process here, and SIGCONT lets it go on.
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    (void)sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    const struct sigaction guard = guard_action();
    (void)sigaction(sig, &guard, nullptr);
    // SIGCONT's handler would do the same, but only once this one has returned, which may
    // be after a wait has looked for the news; so it is done here, and there not again.
    if (take_mode_again()) {
      resumed = 1;
    }
    continued_from_stop = 1;
  }
  // Otherwise the signal is blocked while this handler runs, so the raised one arrives on
  // return with its default effect, and the exit status still names it.
  errno = saved_errno;
}

#ifdef MAPTRANSPOSE_RESERVED_SIGNALS
// The C library keeps signals 32 and 33 for itself: its sigaction refuses them, and its
// sigprocmask neither blocks them nor leaves them blocked. Sent from outside, they would
// end the run with the terminal raw. While the terminal is guarded they are blocked with
// the system call itself and watched in the wait; when one comes the terminal goes back
// and the signal is let through to its own effect.
// The kernel's own signal set, as its calls read it on every Linux: one bit for each of its
// NSIG - 1 signals, signal 1 in the lowest bit of the first word, in words of unsigned long.
// Its size differs (128 signals on MIPS), and so does the order of a 64-bit number's halves.
constexpr std::size_t word_bits = 8 * sizeof(unsigned long);
using kernel_signal_set = std::array<unsigned long, (NSIG - 1) / word_bits>;

constexpr kernel_signal_set signal_set_of(std::initializer_list<int> signals) {
  kernel_signal_set set{};
  for (const int sig : signals) {
    const auto bit = static_cast<std::size_t>(sig - 1);
    set[bit / word_bits] |= 1UL << (bit % word_bits);
  }
  return set;
}

constexpr kernel_signal_set reserved_signals = signal_set_of({32, 33});

// A sigset_t of the C library holds the kernel's set at its start, in the same order.
void change_mask(int how, const void* set, void* before) {
  (void)syscall(SYS_rt_sigprocmask, how, set, before, sizeof(kernel_signal_set));
}

void hold_reserved_signals(terminal_guard& guard) {
  change_mask(SIG_BLOCK, &reserved_signals, nullptr);
  guard.reserved_watch = static_cast<int>(syscall(
      SYS_signalfd4, -1, &reserved_signals, sizeof(kernel_signal_set), SFD_CLOEXEC | SFD_NONBLOCK));
}

// With the terminal given back: a reserved signal that came has its effect now.
void let_reserved_signals_through(terminal_guard& guard) {
  change_mask(SIG_UNBLOCK, &reserved_signals, nullptr);
  if (guard.reserved_watch >= 0) {
    (void)close(guard.reserved_watch);
    guard.reserved_watch = -1;
  }
}

// A reserved signal waits: the terminal goes back, the signal has its effect, and where
// that does not end the run the terminal is taken again.
void give_back_for_reserved_signal() {
  put_found_settings_back();
  change_mask(SIG_UNBLOCK, &reserved_signals, nullptr);
  change_mask(SIG_BLOCK, &reserved_signals, nullptr);
  (void)take_mode_again();
}
#else
void change_mask(int how, const sigset_t* set, sigset_t* before) {
  (void)sigprocmask(how, set, before);
}
void hold_reserved_signals(terminal_guard& /*guard*/) {}
void let_reserved_signals_through(terminal_guard& /*guard*/) {}
void give_back_for_reserved_signal() {}
#endif

// Runs `change` with every signal blocked, so that no handler sees it half done; it is given
// the mask that was in force.
template <typename Change>
void unseen_by_handlers(Change change) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigemptyset(&before);
  change_mask(SIG_BLOCK, &all, &before);
  change(before);
  change_mask(SIG_SETMASK, &before, nullptr);
}

// Switches to the taken mode and from then until unguard_terminal makes each signal that
// ends or stops the run give the terminal back first; none comes between. A signal ignored
// at start stays ignored.
void guard_terminal(terminal_guard& held) {
  // Held first, so that the mask that the guard's changes put back holds them too.
  hold_reserved_signals(held);
  unseen_by_handlers([&held](const sigset_t& /*before*/) {
    resized = 0;
    resumed = 0;
    continued_from_stop = 0;
    (void)take_mode_again();
    const struct sigaction guard = guard_action();
    struct sigaction resize {};
    resize.sa_handler = note_resize;
    sigemptyset(&resize.sa_mask);
    struct sigaction go_on {};
    go_on.sa_handler = note_continue;
    sigfillset(&go_on.sa_mask);
    for (int sig = 1; sig <= highest_signal_number(); ++sig) {
      // An ignored signal, as under nohup, stays ignored. Numbers that the C library keeps
      // for itself refuse the query and are left alone, as are SIGKILL and SIGSTOP, which
      // no handler can take.
      const auto at = static_cast<std::size_t>(sig);
      const bool own = sig == SIGWINCH || sig == SIGCONT;
      const bool left_alone = in_table(sig) || sig == SIGKILL || sig == SIGSTOP;
      const struct sigaction& action = sig == SIGWINCH ? resize : sig == SIGCONT ? go_on : guard;
      held.guarded[at] =
          (own || !left_alone) && sigaction(sig, nullptr, &held.saved_actions[at]) == 0 &&
          held.saved_actions[at].sa_handler != SIG_IGN && sigaction(sig, &action, nullptr) == 0;
    }
  });
}

// Gives the terminal back, then every signal its handling as before; none comes between.
void unguard_terminal(terminal_guard& held) {
  unseen_by_handlers([&held](const sigset_t& /*before*/) {
    put_found_settings_back();
    for (int sig = 1; sig <= highest_signal_number(); ++sig) {
      const auto at = static_cast<std::size_t>(sig);
      if (held.guarded[at]) {
        (void)sigaction(sig, &held.saved_actions[at], nullptr);
        held.guarded[at] = false;
      }
    }
  });
  // A signal that came meanwhile now has its own effect, the terminal already given back.
  let_reserved_signals_through(held);
}

// Waits until standard input has something to read, a signal's handler has run, or
// `timeout` has passed (none: for ever), with the signals of `mask` let through only while
// it waits, so that a handler either ran before the look at the flags or ends the wait.
// Says whether input came, and sees to a reserved signal that came, which `reserved_watch`
// (-1: none) watches for.
bool wait_with_signals_let_through(const sigset_t& mask, const timespec* timeout,
                                   int reserved_watch) {
#ifdef MAPTRANSPOSE_HAVE_PPOLL
  pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {reserved_watch, POLLIN, 0}};
  const int ready = ppoll(watched, reserved_watch >= 0 ? 2 : 1, timeout, &mask);
  if (ready > 0 && watched[1].revents != 0) {
    give_back_for_reserved_signal();
  }
  return ready > 0 && watched[0].revents != 0;
#else
  // pselect rather than poll, which on macOS reports a terminal as invalid.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(STDIN_FILENO, &readable);
  const int highest = std::max(STDIN_FILENO, reserved_watch);
  if (reserved_watch >= 0) {
    FD_SET(reserved_watch, &readable);
  }
  const int ready = pselect(highest + 1, &readable, nullptr, nullptr, timeout, &mask);
  if (ready > 0 && reserved_watch >= 0 && FD_ISSET(reserved_watch, &readable)) {
    give_back_for_reserved_signal();
  }
  return ready > 0 && FD_ISSET(STDIN_FILENO, &readable);
#endif
}

// What ended a wait for input.
enum class terminal_news { input, resized, resumed, timed_out };

// Waits until standard input has something to read, the window has changed its size, the
// run has come back from a stop, or `timeout` has passed. Nothing that comes between looking
// and waiting is lost.
terminal_news wait_for_input(const timespec* timeout, int reserved_watch) {
  terminal_news news = terminal_news::input;
  // In the background, as after `bg`, the read that follows stops the run at once (SIGTTIN),
  // so that the shell knows it as stopped and continues it when it brings it to the
  // foreground; a shell sends a job that it finds running no SIGCONT there.
  if (!may_touch_terminal()) {
    return news;
  }
  unseen_by_handlers([&](const sigset_t& before) {
    bool input = true;
    if (resized == 0 && resumed == 0) {
      input = wait_with_signals_let_through(before, timeout, reserved_watch);
    }
    news = resumed != 0   ? terminal_news::resumed
           : resized != 0 ? terminal_news::resized
           : input        ? terminal_news::input
                          : terminal_news::timed_out;
    resized = 0;
    resumed = 0;
  });
  return news;
}

// The time left until `deadline` on the monotonic clock, never below zero.
timespec time_left(const timespec& deadline) {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  long long left_ns = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                      (deadline.tv_nsec - now.tv_nsec);
  left_ns = std::max(left_ns, 0LL);
  timespec left{};
  left.tv_sec = static_cast<time_t>(left_ns / 1000000000LL);
  left.tv_nsec = static_cast<long>(left_ns % 1000000000LL);
  return left;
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
         *term != '\0' && described_with_editor_sequences(term);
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

int terminal_rows() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
}

std::size_t terminal_line_limit() {
#ifdef __linux__
  // Linux's line discipline holds 4096 bytes of a line; MAX_CANON does not say so.
  constexpr std::size_t line_buffer = 4096;
  termios now{};
  return tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ICANON) != 0 ? line_buffer : 0;
#else
  return 0;
#endif
}

terminal_mode_scope::terminal_mode_scope(input_mode mode) : taken(false) {
  if (mode == input_mode::as_found) {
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
  // Where there is no room for it, the terminal is left as it is.
  guard.reset(new (std::nothrow) terminal_guard);
  if (!guard) {
    return;
  }
  taken = true;
  termios wanted = found;
  // No line editing, no echo and no signal keys, so that Ctrl-C arrives as code 3; output
  // is processed as before.
  wanted.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  wanted.c_cc[VMIN] = 1;
  wanted.c_cc[VTIME] = 0;
  found_settings = found;
  taken_mode = wanted;
  if (const char* const name = ttyname(STDIN_FILENO)) {
    guard->keys_fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  // The mode at once, so that a key typed right after the question is already a key; a
  // signal that comes meanwhile waits for the guard.
  guard_terminal(*guard);
}

terminal_mode_scope::~terminal_mode_scope() {
  if (taken) {
    unguard_terminal(*guard);
    if (guard->keys_fd >= 0) {
      (void)close(guard->keys_fd);
    }
  }
}

terminal_input read_terminal_input(const terminal_mode_scope& terminal, unsigned char& byte,
                                   std::int32_t timeout_ms) {
  const int keys_fd = terminal.guard ? terminal.guard->keys_fd : -1;
  const int reserved_watch = terminal.guard ? terminal.guard->reserved_watch : -1;
  if (timeout_ms < 0 && isatty(STDIN_FILENO) != 1) {
    // Standard input that is no terminal, as a pipe: a plain read, with no news to wait for.
    return read_input_byte(byte) ? terminal_input::byte : terminal_input::ended;
  }
  timespec deadline{};
  if (timeout_ms >= 0) {
    (void)clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      ++deadline.tv_sec;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  for (;;) {
    const timespec left = time_left(deadline);
    switch (wait_for_input(timeout_ms >= 0 ? &left : nullptr, reserved_watch)) {
      case terminal_news::input:
        break;
      case terminal_news::resized:
        return terminal_input::resized;
      case terminal_news::resumed:
        return terminal_input::resumed;
      case terminal_news::timed_out:
        return terminal_input::timed_out;
    }
    if (keys_fd < 0) {
      // Standard input itself, where the terminal is not taken or could not be opened again.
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

std::span<const int> signals_ignored_by_default() {
  return ignored_by_default;
}

int highest_signal() {
  return highest_signal_number();
}
