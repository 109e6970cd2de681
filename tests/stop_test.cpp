// Stop requests that arrive while the pass is writing the map: the pass finishes all the same.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "tests/test_support.h"
#include "tools/map_builder.h"

namespace {

const map_spec room = patterned_room();

class stop_mid_pass : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_;
};

TEST_P(stop_mid_pass, waits_until_the_map_is_wholly_shifted_and_reported) {
  const int sig = GetParam();
  ASSERT_TRUE(write_file(dir_ + "/room.map", build_map(room)));
  const std::string input = "y\nroom.map\nn\n5\n-3\n";
  const pipe_ends in = make_pipe();
  const pipe_ends out = make_pipe();
  const pipe_ends paused = make_pipe();
  const pipe_ends go_on = make_pipe();
  ASSERT_EQ(write(in.write, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in.write);
  // The paused program's pipes are descriptors 3 and 4.
  const pid_t child =
      spawn_child(built_program({PAUSED_MAPTRANSPOSE_BIN,
                                 {},
                                 dir_,
                                 {in.read, out.write, STDERR_FILENO, paused.write, go_on.read},
                                 nullptr}));
  for (const int fd : {in.read, out.write, paused.write, go_on.read}) {
    close(fd);
  }
  pollfd at_pause{paused.read, POLLIN, 0};
  char byte = 0;
  ASSERT_EQ(poll(&at_pause, 1, 20000), 1);
  ASSERT_EQ(read(paused.read, &byte, 1), 1) << "the pass paused after its first write";

  // The header point is written and the walls are not: the request lands mid-pass.
  ASSERT_EQ(kill(child, sig), 0);
  ASSERT_EQ(write(go_on.write, "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  if (WIFSTOPPED(status)) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  const std::string report = read_all(out.read);
  for (const int fd : {out.read, paused.read, go_on.write}) {
    close(fd);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended or stopped by the signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(report.ends_with("Transposed file with 1 sectors, 4 walls & 1 sprites"));
  EXPECT_TRUE(same_bytes(read_file(dir_ + "/room.map"), build_map(shifted(room, 5, -3))));
}

// The keys' and a shell's signals, and others whose default effect also ends a run.
const int held_signals[] = {
    SIGINT,
    SIGTERM,
    SIGHUP,
    SIGQUIT,
    SIGTSTP,
    SIGUSR1,
    SIGALRM,
    SIGXCPU,
    SIGVTALRM,
    SIGPIPE,
#ifdef SIGPWR
    SIGPWR,  // not on every system
#endif
#ifdef MAPTRANSPOSE_RESERVED_SIGNALS
    // The kernel's first two real-time signals, which the C library keeps for itself and
    // leaves out of the masks it sets, where the program holds them itself.
    32,
    33,
#endif
};

INSTANTIATE_TEST_SUITE_P(each_held_signal, stop_mid_pass, testing::ValuesIn(held_signals),
                         [](const testing::TestParamInfo<int>& info) {
                           return signal_name(info.param);
                         });

}  // namespace
