// End-to-end runs of the built program at a pseudo-terminal, as an operator would type.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace {

const map_spec room = patterned_room();

class terminal_run : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_TRUE(write_file(dir_ + "/room.map", build_map(room)));
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    child_ = fork();
    if (child_ == 0) {
      // A run ended by SIGQUIT leaves no core file behind.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      close(master_);
      if (own_group_) {
        // A group of its own in the test's session: such a group, unlike a session that
        // the test is no part of, can be stopped.
        setpgid(0, 0);
      } else {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
      }
      if (ignored_ != 0) {
        (void)signal(ignored_, SIG_IGN);
      }
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        dup2(slave_, fd);
      }
      if (slave_ > STDERR_FILENO) {
        close(slave_);
      }
      if (chdir(dir_.c_str()) == 0) {
        execl(MAPTRANSPOSE_BIN, MAPTRANSPOSE_BIN, static_cast<char*>(nullptr));
      }
      _exit(127);
    }
  }

  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(master_);
    close(slave_);
    remove_temp_dir(dir_);
  }

  // Reads the screen until `text` has appeared on it and returns what came after the
  // screen's earlier end; an empty result means it never appeared.
  std::string wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::size_t from = screen_.size();
    while (screen_.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{master_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0 || !read_some()) {
        return "";
      }
    }
    return screen_.substr(from);
  }

  void type(const std::string& keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads the rest of the screen until the run ends, and returns the exit status, or 128
  // plus the signal that ended it. The test keeps the terminal open, so the screen never
  // reaches its end by itself: the run's end is watched instead.
  int finish() {
    int status = 0;
    for (int waited = 0; waitpid(child_, &status, WNOHANG) == 0; ++waited) {
      pollfd fd{master_, POLLIN, 0};
      if (waited == 200) {
        kill(child_, SIGKILL);
      }
      if (poll(&fd, 1, 100) > 0) {
        read_some();
      }
    }
    child_ = -1;
    for (pollfd fd{master_, POLLIN, 0}; poll(&fd, 1, 0) > 0 && read_some();) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : killed_by(WTERMSIG(status));
  }

  std::vector<unsigned char> room_file() const { return read_file(dir_ + "/room.map"); }

  // Waits until a key question has the terminal raw.
  bool wait_until_raw() const {
    termios now{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ECHO) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return (now.c_lflag & ECHO) == 0;
  }

  bool settings_as_before() const;

  bool own_group_ = false;  // set before SetUp: started without a terminal of its own
  int ignored_ = 0;         // set before SetUp: a signal ignored when the run starts
  int master_ = -1;
  int slave_ = -1;
  termios before_{};
  pid_t child_ = -1;
  std::string dir_;
  std::string screen_;

 private:
  bool read_some() {
    char chunk[1024];
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) {
      return false;
    }
    screen_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
};

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

bool terminal_run::settings_as_before() const {
  termios now{};
  return tcgetattr(slave_, &now) == 0 && same_settings(before_, now);
}

TEST_F(terminal_run, keys_answer_at_once_unechoed_and_the_terminal_is_given_back) {
  ASSERT_NE(wait_for("continue [Y/N]?"), "");
  // Ctrl-C, Escape and Enter are ordinary keys here and are ignored.
  type("\x03\x1b\r");
  type("y");
  // Nothing of the keys shows: the prompt follows the question directly.
  EXPECT_EQ(wait_for("of .MAP file: "), "\r\n\r\nEnter full filename of .MAP file: ");
  type("room.map\n");
  ASSERT_NE(wait_for("(ie 1=1024) [Y/N]?"), "");
  type("\x03N");
  EXPECT_EQ(wait_for("Enter X transposition: "), "\r\nEnter X transposition: ");
  type("5\n");
  ASSERT_NE(wait_for("Enter Y transposition: "), "");
  type("-3\n");
  EXPECT_EQ(finish(), 0);
  EXPECT_NE(screen_.find("-3\r\nTransposed file with 1 sectors, 4 walls & 1 sprites"),
            std::string::npos);
  EXPECT_EQ(screen_.substr(screen_.size() - 7), "sprites");
  EXPECT_TRUE(room_file() == build_map(shifted(room, 5, -3)));
  EXPECT_TRUE(settings_as_before());
}

TEST_F(terminal_run, answers_typed_ahead_are_kept) {
  // Everything at once, before the first question is even asked: switching the terminal's
  // mode for each key answer must not throw any of it away.
  type("yroom.map\nn5\n-3\n");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(room_file() == build_map(shifted(room, 5, -3)));
}

TEST_F(terminal_run, ctrl_c_at_a_typed_entry_ends_the_run_before_the_map_is_opened) {
  ASSERT_NE(wait_for("[Y/N]?"), "");
  type("y");
  ASSERT_NE(wait_for("of .MAP file: "), "");
  type("room.ma\x03");
  EXPECT_EQ(finish(), killed_by(SIGINT));
  EXPECT_TRUE(room_file() == build_map(room));
  EXPECT_TRUE(settings_as_before());
}

class signal_at_a_key_question : public terminal_run, public testing::WithParamInterface<int> {};

// Sent from outside while the terminal is raw for a key answer, a signal still ends the run,
// but only after the terminal has its settings back.
TEST_P(signal_at_a_key_question, gives_the_terminal_back_before_the_signal_ends_the_run) {
  ASSERT_NE(wait_for("continue [Y/N]?"), "");
  ASSERT_TRUE(wait_until_raw());
  ASSERT_EQ(kill(child_, GetParam()), 0);
  EXPECT_EQ(finish(), killed_by(GetParam()));
  EXPECT_TRUE(settings_as_before());
  EXPECT_TRUE(room_file() == build_map(room));
}

INSTANTIATE_TEST_SUITE_P(each_ending_signal, signal_at_a_key_question,
                         testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGALRM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

class stopped_at_a_key_question : public terminal_run {
 protected:
  stopped_at_a_key_question() { own_group_ = true; }
};

TEST_F(stopped_at_a_key_question, gives_the_terminal_back_while_stopped_and_takes_it_again) {
  ASSERT_NE(wait_for("continue [Y/N]?"), "");
  ASSERT_TRUE(wait_until_raw());
  ASSERT_EQ(kill(child_, SIGTSTP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child_, &status, WUNTRACED), child_);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(settings_as_before());
  ASSERT_EQ(kill(child_, SIGCONT), 0);
  ASSERT_TRUE(wait_until_raw()) << "raw again after SIGCONT";
  // The key is taken at once and not echoed: the prompt follows the question directly.
  type("y");
  EXPECT_EQ(wait_for("of .MAP file: "), "\r\n\r\nEnter full filename of .MAP file: ");
  type("room.map\nn5\n-3\n");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(settings_as_before());
  EXPECT_TRUE(room_file() == build_map(shifted(room, 5, -3)));
}

class ignored_at_start : public terminal_run {
 protected:
  ignored_at_start() { ignored_ = SIGHUP; }
};

// As under nohup: a hang-up that was ignored when the run started stays ignored.
TEST_F(ignored_at_start, a_signal_ignored_at_start_stays_ignored_at_a_key_question) {
  ASSERT_NE(wait_for("continue [Y/N]?"), "");
  ASSERT_TRUE(wait_until_raw());
  ASSERT_EQ(kill(child_, SIGHUP), 0);
  type("yroom.map\nn5\n-3\n");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(settings_as_before());
  EXPECT_TRUE(room_file() == build_map(shifted(room, 5, -3)));
}

}  // namespace
