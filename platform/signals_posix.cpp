// Every signal that the program handles on POSIX: the hold during the pass, and the guard
// that gives the terminal back while a key question or the line editor has it in a mode of
// its own.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#ifdef MAPTRANSPOSE_HAVE_RT_SIGPROCMASK
#include <sys/syscall.h>
#endif

#include <array>
#include <cerrno>

#include "platform/signals.h"
#include "platform/terminal_guard.h"

namespace {

// Set by the handlers, for wait_for_input to report.
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t resumed = 0;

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
  if (take_mode_again()) {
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

// Every call here is async-signal-safe, and none can fail with these arguments.
extern "C" void give_back_terminal_first(int sig) {
  const int saved_errno = errno;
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
    // SIGCONT's handler does the same, but only once this one has returned, which may be
    // after a wait has looked for the news; so it is taken here as well.
    if (take_mode_again()) {
      resumed = 1;
    }
  }
  // Otherwise the signal is blocked while this handler runs, so the raised one arrives on
  // return with its default effect, and the exit status still names it.
  errno = saved_errno;
}

// Runs `change` with every signal blocked, so that no handler sees it half done; it is given
// the mask that was in force.
template <typename Change>
void unseen_by_handlers(Change change) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  (void)sigprocmask(SIG_BLOCK, &all, &before);
  change(before);
  (void)sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void hold_stop_requests() {
  sigset_t all;
  sigfillset(&all);
  // Blocked, not handled: a blocked signal stays pending, and the process's end drops it.
  // SIGKILL and SIGSTOP cannot be blocked and are left out without an error.
  (void)sigprocmask(SIG_BLOCK, &all, nullptr);
#ifdef MAPTRANSPOSE_HAVE_RT_SIGPROCMASK
  // glibc leaves the two signals that it keeps for its threads out of every mask it sets,
  // and their default effect ends the process. The program has one thread, so the kernel's
  // call blocks them too; its mask holds one bit per signal, NSIG - 1 of them.
  std::array<unsigned long, 4> every_signal{};
  every_signal.fill(~0UL);
  static_assert((NSIG - 1) / 8 <= sizeof every_signal);
  (void)syscall(SYS_rt_sigprocmask, SIG_BLOCK, every_signal.data(), nullptr,
                std::size_t{(NSIG - 1) / 8});
#endif
  // A write past the file size limit then fails with EFBIG, which the pass reports.
  (void)signal(SIGXFSZ, SIG_IGN);
}

void pass_is_over() {}

void end_hold_of_stop_requests() {}

void with_signals_held(void (*change)()) {
  unseen_by_handlers([&](const sigset_t& /*before*/) { change(); });
}

void guard_terminal(void (*switch_mode)()) {
  unseen_by_handlers([&](const sigset_t& /*before*/) {
    resized = 0;
    resumed = 0;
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
}

terminal_news wait_for_input() {
  terminal_news news = terminal_news::input;
  unseen_by_handlers([&](const sigset_t& before) {
    if (resized == 0 && resumed == 0) {
      // ppoll lets the signals through only while it waits, so that a handler either ran
      // before the look at the flags or ends the wait.
      pollfd input{STDIN_FILENO, POLLIN, 0};
      (void)ppoll(&input, 1, nullptr, &before);
    }
    news = resumed != 0   ? terminal_news::resumed
           : resized != 0 ? terminal_news::resized
                          : terminal_news::input;
    resized = 0;
    resumed = 0;
  });
  return news;
}
