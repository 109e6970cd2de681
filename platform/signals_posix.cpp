// Every signal that the program handles on POSIX: the hold during the pass, and the guard
// that gives the terminal back while the dialogue has it in its raw mode.
#include <signal.h>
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
#include <cstdint>
#include <initializer_list>

#include "platform/signals.h"
#include "platform/terminal_guard.h"

namespace {

// Set by the handlers, for wait_for_input to report.
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t resumed = 0;
// Set by a stop's handler once the run goes on: the SIGCONT that let it go on finds the mode
// taken again already, and has its handler run only after the stop's has returned.
volatile sig_atomic_t continued_from_stop = 0;

// Each signal's action before the guard, where the guard replaced it. A handler can reach
// nothing else, so they live at file scope, changed only with every signal held.
std::array<struct sigaction, NSIG> saved_actions{};
std::array<bool, NSIG> guarded{};

bool stops_the_run(int sig) {
  return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

// Signals whose default effect neither ends nor stops the run, and the two that cannot be
// caught; every other one is guarded. SIGWINCH and SIGCONT have handlers of their own.
bool passes_by(int sig) {
  return sig == SIGCHLD || sig == SIGCONT || sig == SIGURG || sig == SIGWINCH || sig == SIGKILL ||
         sig == SIGSTOP;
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
         ((sig == SIGTTIN || sig == SIGTTOU) && terminal_in_foreground());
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
int reserved_watch = -1;

// A sigset_t of the C library holds the kernel's set at its start, in the same order.
void change_mask(int how, const void* set, void* before) {
  (void)syscall(SYS_rt_sigprocmask, how, set, before, sizeof(kernel_signal_set));
}

// glibc leaves the signals that it keeps for its threads out of every mask it sets, and
// their default effect ends the process. The program has one thread, so the kernel's call
// blocks them too.
void hold_every_signal() {
  kernel_signal_set every_signal{};
  every_signal.fill(~0UL);
  change_mask(SIG_BLOCK, &every_signal, nullptr);
}

void hold_reserved_signals() {
  change_mask(SIG_BLOCK, &reserved_signals, nullptr);
  reserved_watch = static_cast<int>(syscall(SYS_signalfd4, -1, &reserved_signals,
                                            sizeof(kernel_signal_set), SFD_CLOEXEC | SFD_NONBLOCK));
}

// With the terminal given back: a reserved signal that came has its effect now.
void let_reserved_signals_through() {
  change_mask(SIG_UNBLOCK, &reserved_signals, nullptr);
  if (reserved_watch >= 0) {
    (void)close(reserved_watch);
    reserved_watch = -1;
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
void hold_every_signal() {}
void hold_reserved_signals() {}
void let_reserved_signals_through() {}
constexpr int reserved_watch = -1;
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

// Waits until standard input has something to read or a signal's handler has run, with the
// signals of `mask` let through only while it waits, so that a handler either ran before the
// look at the flags or ends the wait. True where a reserved signal came.
// What ended a wait: the reserved watch, the time allowed, or anything else.
enum class wait_end { reserved, timed_out, other };

wait_end wait_with_signals_let_through(const sigset_t& mask, std::int32_t timeout_ms) {
  timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
  timespec* const until = timeout_ms < 0 ? nullptr : &limit;
#ifdef MAPTRANSPOSE_HAVE_PPOLL
  pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {reserved_watch, POLLIN, 0}};
  const int ready = ppoll(watched, reserved_watch >= 0 ? 2 : 1, until, &mask);
  return ready == 0                ? wait_end::timed_out
         : watched[1].revents != 0 ? wait_end::reserved
                                   : wait_end::other;
#else
  // pselect rather than poll, which on macOS reports a terminal as invalid.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(STDIN_FILENO, &readable);
  const int highest = std::max(STDIN_FILENO, reserved_watch);
  if (reserved_watch >= 0) {
    FD_SET(reserved_watch, &readable);
  }
  const int ready = pselect(highest + 1, &readable, nullptr, nullptr, until, &mask);
  return ready == 0 ? wait_end::timed_out
         : ready > 0 && reserved_watch >= 0 && FD_ISSET(reserved_watch, &readable)
             ? wait_end::reserved
             : wait_end::other;
#endif
}

}  // namespace

void hold_stop_requests() {
  sigset_t all;
  sigfillset(&all);
  // Blocked, not handled: a blocked signal stays pending, and the process's end drops it.
  // SIGKILL and SIGSTOP cannot be blocked and are left out without an error.
  (void)sigprocmask(SIG_BLOCK, &all, nullptr);
  hold_every_signal();
  // A write past the file size limit then fails with EFBIG, which the pass reports.
  (void)signal(SIGXFSZ, SIG_IGN);
}

void pass_is_over() {}

void end_hold_of_stop_requests() {}

void guard_terminal(void (*switch_mode)()) {
  // Held first, so that the mask that the guard's changes put back holds them too.
  hold_reserved_signals();
  unseen_by_handlers([&](const sigset_t& /*before*/) {
    resized = 0;
    resumed = 0;
    continued_from_stop = 0;
    switch_mode();
    const struct sigaction guard = guard_action();
    struct sigaction resize {};
    resize.sa_handler = note_resize;
    sigemptyset(&resize.sa_mask);
    struct sigaction go_on {};
    go_on.sa_handler = note_continue;
    sigfillset(&go_on.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      // An ignored signal, as under nohup, stays ignored. Numbers that the C library keeps
      // for itself refuse the query and are left alone.
      const auto at = static_cast<std::size_t>(sig);
      const bool own = sig == SIGWINCH || sig == SIGCONT;
      const struct sigaction& action = sig == SIGWINCH ? resize : sig == SIGCONT ? go_on : guard;
      guarded[at] = (own || !passes_by(sig)) && sigaction(sig, nullptr, &saved_actions[at]) == 0 &&
                    saved_actions[at].sa_handler != SIG_IGN &&
                    sigaction(sig, &action, nullptr) == 0;
    }
  });
}

void unguard_terminal(void (*restore)()) {
  unseen_by_handlers([&](const sigset_t& /*before*/) {
    restore();
    for (int sig = 1; sig < NSIG; ++sig) {
      const auto at = static_cast<std::size_t>(sig);
      if (guarded[at]) {
        (void)sigaction(sig, &saved_actions[at], nullptr);
        guarded[at] = false;
      }
    }
  });
  // A signal that came meanwhile now has its own effect, the terminal already given back.
  let_reserved_signals_through();
}

terminal_news wait_for_input(std::int32_t timeout_ms) {
  terminal_news news = terminal_news::input;
  // In the background, as after `bg`, the read that follows stops the run at once (SIGTTIN),
  // so that the shell knows it as stopped and continues it when it brings it to the
  // foreground; a shell sends a job that it finds running no SIGCONT there.
  if (!terminal_in_foreground()) {
    return news;
  }
  unseen_by_handlers([&](const sigset_t& before) {
    bool timed_out = false;
    if (resized == 0 && resumed == 0) {
      const wait_end end = wait_with_signals_let_through(before, timeout_ms);
      if (end == wait_end::reserved) {
        give_back_for_reserved_signal();
      }
      timed_out = end == wait_end::timed_out;
    }
    news = resumed != 0   ? terminal_news::resumed
           : resized != 0 ? terminal_news::resized
           : timed_out    ? terminal_news::timed_out
                          : terminal_news::input;
    resized = 0;
    resumed = 0;
  });
  return news;
}
