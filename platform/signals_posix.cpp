// The hold on POSIX that keeps every signal off a run once its map may be written. The
// signals that give the terminal back while the dialogue has it are the terminal's own
// (platform/terminal_posix.cpp).
#include <signal.h>
#ifdef MAPTRANSPOSE_RESERVED_SIGNALS
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#endif

#include "platform/signals.h"

namespace {

#ifdef MAPTRANSPOSE_RESERVED_SIGNALS
// glibc leaves the signals that it keeps for its threads (32 and 33) out of every mask it
// sets, and their default effect ends the process. The program has one thread, so the
// kernel's call blocks them too: its set has a bit for each of its NSIG - 1 signals.
void hold_every_signal() {
  std::array<unsigned long, (NSIG - 1) / (8 * sizeof(unsigned long))> every_signal{};
  every_signal.fill(~0UL);
  (void)syscall(SYS_rt_sigprocmask, SIG_BLOCK, every_signal.data(), nullptr, sizeof every_signal);
}
#else
void hold_every_signal() {}
#endif

}  // namespace

void end_run_on_interrupt() {}  // SIGINT's default action ends it so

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
