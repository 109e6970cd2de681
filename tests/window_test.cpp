// Tests of when a run waits for a key before its console window closes.
#include <gtest/gtest.h>

#include "app/dialogue.h"
#include "platform/terminal.h"

namespace {

struct window_case {
  const char* what;
  console_window window;
  bool waits;
};

TEST(closing_window, waits_only_in_a_console_of_the_runs_own_with_nothing_redirected) {
  const window_case cases[] = {
      {"double-clicked", {1, true, true}, true},
      {"in a Command Prompt, which shares the console", {2, true, true}, false},
      {"where the system cannot say, as on POSIX or under Wine", {0, true, true}, false},
      {"input redirected", {1, false, true}, false},
      {"output redirected", {1, true, false}, false},
  };
  for (const window_case& c : cases) {
    EXPECT_EQ(holds_window_open(c.window), c.waits) << c.what;
  }
}

}  // namespace
