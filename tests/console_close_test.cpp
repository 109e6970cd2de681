// Closing the console window, logging off or shutting down while the pass writes the map.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/signals.h"

// The console control handler of the hold, with the longest wait it allows.
int hold_console_event(unsigned long event, unsigned long wait_ms);

namespace {

TEST(console_close, waits_for_the_pass_and_its_flush_then_ends_the_run) {
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    hold_stop_requests();
    std::atomic<bool> pass_done{false};
    std::thread pass([&] {
      Sleep(200);
      pass_done = true;
      pass_is_over();
    });
    EXPECT_EQ(hold_console_event(event, 20000), FALSE) << "the run ends once the pass is over";
    EXPECT_TRUE(pass_done) << "the handler returned before the pass was over";
    pass.join();
  }
  end_hold_of_stop_requests();
}

TEST(console_close, a_pass_that_does_not_end_is_waited_for_only_so_long) {
  hold_stop_requests();
  // With no end of the pass in sight, the handler gives up after its wait.
  const ULONGLONG before = GetTickCount64();
  std::thread handler([] { EXPECT_EQ(hold_console_event(CTRL_CLOSE_EVENT, 200), FALSE); });
  handler.join();
  // It waited: the tick count moves on in steps of up to 16 ms.
  EXPECT_GE(GetTickCount64() - before, 200U - 16U);
  // Ctrl-C and Ctrl-Break are dropped during the pass.
  EXPECT_EQ(hold_console_event(CTRL_C_EVENT, 100), TRUE);
  EXPECT_EQ(hold_console_event(CTRL_BREAK_EVENT, 100), TRUE);
  pass_is_over();
  end_hold_of_stop_requests();
}

}  // namespace
