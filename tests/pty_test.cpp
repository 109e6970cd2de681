// End-to-end runs of the built program at a pseudo-terminal, as an operator would type.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/terminal.h"
#include "tests/terminal_model.h"
#include "tests/test_support.h"
#include "tools/map_builder.h"

namespace {

const map_spec room = patterned_room();
const std::string left = "\x1b[D";

// A new pseudo-terminal, neither of its ends the test's controlling terminal. POSIX's own
// calls, which every system has, where openpty lives in a header and library of each
// system's own.
bool open_terminal(int& master, int& slave) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  const char* const name =
      master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
  return slave >= 0;
}

// The state letter of process `pid`, as the system shows it: R running, S sleeping, and so on.
char process_state(pid_t pid) {
#ifdef MAPTRANSPOSE_HAVE_PROC_STAT
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  const std::size_t state = fields.rfind(')') + 2;
  return state < fields.size() ? fields[state] : '?';
#else
  // Where there is no /proc to read, ps says it; the BSDs call a sleep of over 20 s I.
  FILE* const ps = popen(("ps -o state= -p " + std::to_string(pid)).c_str(), "r");
  if (ps == nullptr) {
    return '?';
  }
  char line[16] = {};
  const bool read = std::fgets(line, sizeof line, ps) != nullptr;
  (void)pclose(ps);
  return !read ? '?' : line[0] == 'I' ? 'S' : line[0];
#endif
}

// The terminal module itself, in a child whose standard input is a terminal of its own: a
// read with a timeout ends with nothing once the time has passed, and with the key where
// one comes.
TEST(terminal_read, with_a_timeout_ends_at_the_timeout_or_with_the_key_that_comes) {
  int master = -1;
  int slave = -1;
  ASSERT_TRUE(open_terminal(master, slave));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)setsid();
    (void)ioctl(slave, TIOCSCTTY, 0);
    (void)dup2(slave, STDIN_FILENO);
    int failed = 0;
    {
      const terminal_mode_scope terminal(input_mode::keys);
      unsigned char byte = 0;
      const auto start = std::chrono::steady_clock::now();
      if (!terminal.taken) {
        failed = 1;
      } else if (read_terminal_input(terminal, byte, 50) != terminal_input::timed_out) {
        failed = 2;
      } else if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50)) {
        failed = 3;  // it did not wait its time
      } else if (write(ready[1], "r", 1) != 1 ||
                 read_terminal_input(terminal, byte, 20000) != terminal_input::byte ||
                 byte != 'k') {
        failed = 4;
      }
    }
    _exit(failed);
  }
  // The child's end alone: where the child ends early, the read finds the pipe's end.
  close(ready[1]);
  char signal_byte = 0;
  if (read(ready[0], &signal_byte, 1) == 1) {
    EXPECT_EQ(write(master, "k", 1), 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status_of(status), 0) << "1: not taken, 2: no timeout, 3: too early, 4: no key";
  for (const int end : {master, slave, ready[0]}) {
    close(end);
  }
}

class terminal_run : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_TRUE(write_file(dir_ + "/room.map", build_map(room)));
    if (program_.empty()) {
      GTEST_SKIP() << missing_;
    }
    ASSERT_TRUE(open_terminal(master_, slave_));
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    if (erase_ != 0) {
      before_.c_cc[VERASE] = erase_;
    }
    before_.c_iflag &= ~cleared_input_flags_;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before_), 0);
    child_setup child{program_, args_, dir_, {slave_, slave_, slave_}, [this] {
                        // A run ended by SIGQUIT leaves no core file behind.
                        const rlimit no_core{0, 0};
                        setrlimit(RLIMIT_CORE, &no_core);
                        if (own_group_) {
                          // A group of its own in the test's session: such a group,
                          // unlike a session that the test is no part of, can be
                          // stopped.
                          setpgid(0, 0);
                        } else {
                          setsid();
                          ioctl(slave_, TIOCSCTTY, 0);
                        }
                        // A shell without job control starts a command in the
                        // background with the keys' signals ignored; the run is to
                        // find them as at a terminal of its own.
                        for (const int sig : {SIGINT, SIGQUIT, SIGTSTP}) {
                          (void)signal(sig, SIG_DFL);
                        }
                        if (ignored_ != 0) {
                          (void)signal(ignored_, SIG_IGN);
                        }
                        (void)setenv("PS1", "ready> ", 1);
                        // An interactive bash would keep the typed commands in the
                        // builder's ~/.bash_history.
                        (void)setenv("HISTFILE", "/dev/null", 1);
                        if (term_ == nullptr) {
                          (void)unsetenv("TERM");
                        } else {
                          (void)setenv("TERM", term_, 1);
                        }
                        if (!terminfo_dirs_.empty()) {
                          (void)setenv("TERMINFO_DIRS", terminfo_dirs_.c_str(), 1);
                        }
                        if (!termcap_.empty()) {
                          (void)setenv("TERMCAP", termcap_.c_str(), 1);
                        }
                      }};
    child_ = spawn_child(program_ == MAPTRANSPOSE_BIN ? built_program(std::move(child)) : child);
  }

  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    for (const int end : {master_, slave_}) {
      if (end >= 0) {
        close(end);
      }
    }
    remove_temp_dir(dir_);
  }

  // Reads the screen until `text` has appeared on it and returns what came after the
  // screen's earlier end; an empty result means it never appeared.
  std::string wait_for(const std::string& text) { return wait_for_since(text, screen_.size()); }

  // The same for text that may have come already, since the screen held `from` bytes: while
  // the test typed, reading the screen meanwhile.
  std::string wait_for_since(const std::string& text, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen_.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_readable(master_, static_cast<int>(left.count())) ||
          !read_some()) {
        return "";
      }
    }
    return screen_.substr(from);
  }

  void type(const std::string& keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Types `keys`, however many, reading the screen meanwhile, so that the run's drawing and
  // the test's typing never wait for each other.
  void type_reading_the_screen(const std::string& keys) {
    const int flags = fcntl(master_, F_GETFL);
    ASSERT_EQ(fcntl(master_, F_SETFL, flags | O_NONBLOCK), 0);
    for (std::size_t sent = 0; sent < keys.size();) {
      const ssize_t n = write(master_, keys.data() + sent, keys.size() - sent);
      ASSERT_TRUE(n > 0 || errno == EAGAIN) << std::strerror(errno);
      sent += n > 0 ? static_cast<std::size_t>(n) : 0;
      while (wait_readable(master_, n > 0 ? 0 : 10) && read_some()) {
      }
    }
    ASSERT_EQ(fcntl(master_, F_SETFL, flags), 0);
  }

  // Reads the rest of the screen until the run ends, and returns the exit status, or
  // killed_by the signal that ended it. The test keeps the terminal open, so the screen never
  // reaches its end by itself: the run's end is watched instead.
  int finish() {
    int status = 0;
    for (int waited = 0; waitpid(child_, &status, WNOHANG) == 0; ++waited) {
      if (waited == 200) {
        kill(child_, SIGKILL);
      }
      if (wait_readable(master_, 100)) {
        read_some();
      }
    }
    child_ = -1;
    while (wait_readable(master_, 0) && read_some()) {
    }
    return status_of(status);
  }

  std::vector<unsigned char> room_file() const { return read_file(dir_ + "/room.map"); }

  // Answers the first question and waits for the file name prompt.
  bool reach_name_entry() {
    if (wait_for("continue [Y/N]?").empty()) {
      return false;
    }
    type("y");
    return !wait_for("of .MAP file: ").empty();
  }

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

  // Whether the run is still there two seconds on: it was not ended by what came last.
  bool still_running_after_a_while() const {
    for (int waited = 0; waited < 200; ++waited) {
      // Looked at, not reaped: finish() takes the status.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Finishes the run, and checks that it shifted `map` in its folder by 5 and -3 and gave
  // the terminal its settings back.
  void expect_shifted_run(const std::string& map = "room.map") {
    EXPECT_EQ(finish(), 0) << testing::PrintToString(screen_);
    EXPECT_TRUE(same_bytes(read_file(dir_ + "/" + map), build_map(shifted(room, 5, -3))));
    EXPECT_TRUE(settings_as_before());
  }

  // Whether the run sleeps, waiting for input.
  bool waits_in_a_read() const { return process_state(child_) == 'S'; }

  // Set before SetUp: how the run starts.
  std::string program_ = MAPTRANSPOSE_BIN;  // empty: missing here, for the reason in missing_
  std::string missing_;
  std::vector<std::string> args_;
  bool own_group_ = false;            // without a terminal of its own
  int ignored_ = 0;                   // with this signal ignored
  const char* term_ = "xterm";        // TERM, or none
  std::string terminfo_dirs_;         // TERMINFO_DIRS where not empty
  std::string termcap_;               // TERMCAP where not empty
  cc_t erase_ = 0;                    // the terminal's erase character, when not its default
  tcflag_t cleared_input_flags_ = 0;  // input settings turned off before the run starts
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
  ASSERT_TRUE(wait_until_raw());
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
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));
  EXPECT_TRUE(settings_as_before());
}

TEST_F(terminal_run, answers_typed_ahead_are_kept) {
  // Everything at once, before the first question is even asked, or in two bursts, each with
  // a key answer: switching the terminal's mode must not throw any of it away.
  type("yroom.map\nn5\n-3\n");
  expect_shifted_run();
}

TEST_F(terminal_run, answers_typed_ahead_in_two_bursts_are_kept) {
  type("yroom.map\n");
  type("n5\n-3\n");
  expect_shifted_run();
}

struct signal_key_case {
  const char* name;
  std::string key;
  int sig;
};

class signal_key_at_an_entry : public terminal_run,
                               public testing::WithParamInterface<signal_key_case> {};

// The terminal is raw, so its signal keys reach the editor, which does what the terminal
// would: the run ends by the key's signal, before the map is opened, the terminal given back.
TEST_P(signal_key_at_an_entry, ends_the_run_by_its_signal_before_the_map_is_opened) {
  ASSERT_TRUE(reach_name_entry());
  type("room.ma" + GetParam().key);
  EXPECT_EQ(finish(), killed_by(GetParam().sig));
  EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
  EXPECT_TRUE(settings_as_before());
}

INSTANTIATE_TEST_SUITE_P(keys, signal_key_at_an_entry,
                         testing::Values(signal_key_case{"ctrl_c", "\x03", SIGINT},
                                         signal_key_case{"ctrl_backslash", "\x1c", SIGQUIT}),
                         [](const testing::TestParamInfo<signal_key_case>& info) {
                           return std::string(info.param.name);
                         });

// The terminal's stop key (XOFF) holds the run's output: once a question has read its key,
// the run waits in its write of the next prompt, before it is drawn. Keys typed then are
// the program's, as every key from the first question on: never the terminal's line mode's,
// which would echo them, or take Ctrl-D as its end of a line.
class typed_before_a_prompt : public terminal_run {
 protected:
  // With IXANY, as a new terminal has it on the BSDs and macOS, the first key typed would
  // let the output go on, and no key would wait for its prompt.
  typed_before_a_prompt() { cleared_input_flags_ = IXANY; }

  // Answers the question on screen with `key` while the output is held, types `keys` while
  // the run waits to draw the next prompt, and lets the output go on.
  void type_before_the_next_prompt(const std::string& key, const std::string& keys) {
    ASSERT_TRUE(wait_until_raw());
    const std::optional<std::uint64_t> read_before = bytes_read();
    type("\x13" + key);
    ASSERT_TRUE(waits_behind_the_held_output(read_before));
    type(keys);
    type("\x11");
  }

  // The bytes that the run has read so far, as /proc shows them; nothing where it does not.
  std::optional<std::uint64_t> bytes_read() const {
#ifdef MAPTRANSPOSE_HAVE_PROC_STAT
    std::ifstream io("/proc/" + std::to_string(child_) + "/io");
    std::string field;
    std::uint64_t value = 0;
    while (io >> field >> value) {
      if (field == "rchar:") {
        return value;
      }
    }
#endif
    return std::nullopt;
  }

  // Whether the run has read the key and then sleeps: the next thing it does is write, which
  // the held output stops. That it has read shows in /proc, or else in the key being gone
  // from the terminal's input (which it may not have reached yet). False where that does
  // not come within 20 seconds.
  bool waits_behind_the_held_output(std::optional<std::uint64_t> read_before) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int unread = 0;
      const std::optional<std::uint64_t> read_now = bytes_read();
      const bool key_read = read_before && read_now
                                ? *read_now > *read_before
                                : ioctl(slave_, FIONREAD, &unread) == 0 && unread == 0;
      if (key_read && waits_in_a_read()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(typed_before_a_prompt, ctrl_d_before_the_name_prompt_ends_the_input) {
  ASSERT_NE(wait_for("continue [Y/N]?"), "");
  type_before_the_next_prompt("y", "\x04");
  EXPECT_EQ(finish(), 2);
  EXPECT_NE(screen_.find("Enter full filename of .MAP file: Use 1024x1024"), std::string::npos)
      << testing::PrintToString(screen_);
  EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
  EXPECT_TRUE(settings_as_before());
}

TEST_F(typed_before_a_prompt, an_offset_before_its_prompt_is_drawn_once_after_it) {
  ASSERT_TRUE(reach_name_entry());
  type("room.map\r");
  ASSERT_NE(wait_for("(ie 1=1024) [Y/N]?"), "");
  type_before_the_next_prompt("n", "5\r");
  const std::string shown = wait_for("Enter Y transposition: ");
  EXPECT_EQ(shown, "\r\nEnter X transposition: 5\r\n\r\nEnter Y transposition: ");
  type("-3\r");
  expect_shifted_run();
}

TEST_F(terminal_run, a_resize_while_editing_draws_the_line_again) {
  ASSERT_TRUE(reach_name_entry());
  type("roo");
  ASSERT_NE(wait_for("roo"), "");
  // A new size sends SIGWINCH to the run, which has this terminal as its own.
  const winsize narrow{24, 40, 0, 0};
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &narrow), 0);
  ASSERT_NE(wait_for("of .MAP file: roo"), "");
  type("m.map\nn5\n-3\n");
  expect_shifted_run();
}

struct signal_case {
  int sig;
  bool at_entry;  // sent while the editor has the name entry, else at the first key question
};

class signal_while_raw : public terminal_run, public testing::WithParamInterface<signal_case> {};

// Sent from outside while a key question or the editor has the terminal in a mode of its
// own, a signal still ends the run, but only after the terminal has its settings back.
TEST_P(signal_while_raw, gives_the_terminal_back_before_the_signal_ends_the_run) {
  if (GetParam().at_entry) {
    ASSERT_TRUE(reach_name_entry());
    type("roo");
    ASSERT_NE(wait_for("roo"), "");
  } else {
    ASSERT_NE(wait_for("continue [Y/N]?"), "");
  }
  ASSERT_TRUE(wait_until_raw());
  const int sig = GetParam().sig;
  if (built_programs_emulated() &&
      (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL)) {
    // qemu-user takes these for faults of its own translated code, even sent from outside.
    GTEST_SKIP() << "the emulator cannot pass signal " << sig << " on to the program";
  }
  const int sent = kill(child_, GetParam().sig);
  if (sent != 0 && errno == EINVAL && built_programs_emulated()) {
    // qemu-user keeps the highest real-time signals for itself.
    GTEST_SKIP() << "the emulator has no signal " << GetParam().sig << " to send";
  }
  ASSERT_EQ(sent, 0);
  // Where the C library has a handler of its own for one of its signals, as a dynamically
  // linked one has, the signal from outside has no effect: the run goes on, raw as before.
  if (GetParam().sig > 31 && still_running_after_a_while()) {
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0U) << "the run goes on with the terminal given back";
    type(GetParam().at_entry ? "m.map\rn5\r-3\r" : "yroom.map\rn5\r-3\r");
    expect_shifted_run();
    return;
  }
  EXPECT_EQ(finish(), killed_by(GetParam().sig));
  EXPECT_TRUE(settings_as_before());
  EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
}

bool stops_or_goes_on(int sig) {
  return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU || sig == SIGCONT;
}

// Every signal that the system has whose default ends the run, sent at a key question: the
// traditional ones below 32, the real-time ones up to the system's highest, and, where the
// program guards them, the two that the C library keeps for itself between them. A few at
// an entry too.
std::vector<signal_case> ending_signals() {
  const std::span<const int> ignored = signals_ignored_by_default();
  std::vector<signal_case> cases;
  for (int sig = 1; sig <= highest_signal(); ++sig) {
#if defined(SIGRTMIN) && !defined(MAPTRANSPOSE_RESERVED_SIGNALS)
    // The C library's own (glibc's 32 and 33), which it lets no program handle, so that the
    // program cannot guard them here; FreeBSD's numbers below SIGRTMIN are anyone's.
    struct sigaction found {};
    if (sig >= 32 && sig < SIGRTMIN && sigaction(sig, nullptr, &found) != 0) {
      continue;
    }
#endif
    if (sig != SIGKILL && sig != SIGSTOP && !stops_or_goes_on(sig) &&
        std::find(ignored.begin(), ignored.end(), sig) == ignored.end()) {
      cases.push_back({sig, false});
    }
  }
  for (const int sig : {SIGTERM, SIGHUP, highest_signal()}) {
    cases.push_back({sig, true});
  }
#ifdef MAPTRANSPOSE_RESERVED_SIGNALS
  cases.push_back({32, true});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(each_ending_signal, signal_while_raw, testing::ValuesIn(ending_signals()),
                         [](const testing::TestParamInfo<signal_case>& info) {
                           return signal_name(info.param.sig) +
                                  (info.param.at_entry ? "_at_an_entry" : "_at_a_key_question");
                         });

class ignored_signal_while_raw : public terminal_run, public testing::WithParamInterface<int> {};

// A signal whose default is to be ignored, sent at a key question, changes nothing: the run
// goes on in its own mode, and the key that follows answers at once.
TEST_P(ignored_signal_while_raw, leaves_the_run_in_its_mode) {
  ASSERT_NE(wait_for("continue [Y/N]?"), "");
  ASSERT_TRUE(wait_until_raw());
  ASSERT_EQ(kill(child_, GetParam()), 0);
  // Woken by a handler, the run sleeps again only once the handler has run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!waits_in_a_read() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  termios now{};
  ASSERT_EQ(tcgetattr(slave_, &now), 0);
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0U) << "the terminal was given back";
  type("y");
  EXPECT_EQ(wait_for("of .MAP file: "), "\r\n\r\nEnter full filename of .MAP file: ");
  type("room.map\rn5\r-3\r");
  expect_shifted_run();
}

std::vector<int> ignored_signals() {
  const std::span<const int> table = signals_ignored_by_default();
  return {table.begin(), table.end()};
}

INSTANTIATE_TEST_SUITE_P(each_ignored_signal, ignored_signal_while_raw,
                         testing::ValuesIn(ignored_signals()),
                         [](const testing::TestParamInfo<int>& info) {
                           return signal_name(info.param);
                         });

// The systems' own ignored signals are in the table where they exist.
TEST(ignored_signals, include_those_of_the_system) {
  const std::vector<int> table = ignored_signals();
  std::vector<int> expected = {SIGCHLD, SIGURG, SIGWINCH};
#if defined(SIGINFO) && !defined(__linux__)
  expected.push_back(SIGINFO);
  expected.push_back(SIGIO);
#endif
  for (const int sig : expected) {
    EXPECT_NE(std::find(table.begin(), table.end(), sig), table.end()) << signal_name(sig);
  }
}

// A run whose entries are edited (TERM=xterm) or left to the terminal's own line mode
// (TERM=dumb).
class edited_or_not : public terminal_run, public testing::WithParamInterface<const char*> {
 protected:
  edited_or_not() { term_ = GetParam(); }
};

std::string term_name(const testing::TestParamInfo<const char*>& info) {
  return info.param;
}

class ctrl_d : public edited_or_not {};

// Edited or in the terminal's own line mode, Ctrl-D on an empty entry ends the input for the
// whole run, as the end of a pipe does: the key question after it waits for no key.
TEST_P(ctrl_d, on_an_empty_entry_ends_the_input_for_the_run) {
  ASSERT_TRUE(reach_name_entry());
  type("\x04");
  EXPECT_EQ(finish(), 2);
  // The prompt once, and the question after it on its line, as through a pipe.
  const std::string prompt = "Enter full filename of .MAP file: ";
  EXPECT_NE(screen_.find(prompt + "Use 1024x1024"), std::string::npos) << screen_;
  EXPECT_EQ(screen_.find(prompt), screen_.rfind(prompt)) << screen_;
  EXPECT_NE(screen_.find("(ie 1=1024) [Y/N]?\r\nError! Input ended before an answer was given."),
            std::string::npos)
      << screen_;
  EXPECT_EQ(screen_.find("^D"), std::string::npos);
  EXPECT_TRUE(settings_as_before());
  EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
}

INSTANTIATE_TEST_SUITE_P(edited_or_not, ctrl_d, testing::Values("xterm", "dumb"), term_name);

TEST_F(terminal_run, an_empty_line_asks_again_with_the_prompt) {
  ASSERT_TRUE(reach_name_entry());
  type("\r");
  ASSERT_NE(wait_for("\r\nEnter full filename of .MAP file: "), "");
  type("   \r");
  ASSERT_NE(wait_for("\r\nEnter full filename of .MAP file: "), "");
  type("room.map\r");
  ASSERT_NE(wait_for("(ie 1=1024) [Y/N]?"), "");
  type("n5\r-3\r");
  expect_shifted_run();
}

class stopped_at_a_key_question : public terminal_run {
 protected:
  stopped_at_a_key_question() { own_group_ = true; }

  // Stops the run, checks that the terminal is as found while it is stopped, lets it go on
  // and waits until it has the terminal in its own mode again.
  void stop_and_continue() {
    ASSERT_EQ(kill(child_, SIGTSTP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, WUNTRACED), child_);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(settings_as_before());
    ASSERT_EQ(kill(child_, SIGCONT), 0);
    ASSERT_TRUE(wait_until_raw()) << "its own mode again after SIGCONT";
  }
};

TEST_F(stopped_at_a_key_question, gives_the_terminal_back_while_stopped_and_takes_it_again) {
  ASSERT_NE(wait_for("continue [Y/N]?"), "");
  ASSERT_TRUE(wait_until_raw());
  stop_and_continue();
  // The question is drawn again, from the start of its row.
  ASSERT_NE(wait_for("\rAre you sure you want to continue [Y/N]?"), "");
  // The key is taken at once and not echoed: the prompt follows the question directly.
  type("y");
  EXPECT_EQ(wait_for("of .MAP file: "), "\r\n\r\nEnter full filename of .MAP file: ");
  type("room.map\nn5\n-3\n");
  expect_shifted_run();
}

// Before the first key the editor has its mode already, and takes it again after the stop:
// the keys after it are edited, not taken by the terminal's line mode.
TEST_F(stopped_at_a_key_question, a_stop_before_the_first_key_of_an_entry_goes_on_edited) {
  ASSERT_TRUE(reach_name_entry());
  ASSERT_TRUE(wait_until_raw());
  stop_and_continue();
  ASSERT_NE(wait_for("of .MAP file: "), "");
  type("room.mp" + left + "a\rn5\r-3\r");
  expect_shifted_run();
}

TEST_F(stopped_at_a_key_question, a_stop_while_editing_gives_the_terminal_back_and_goes_on) {
  ASSERT_TRUE(reach_name_entry());
  type("roo");
  ASSERT_NE(wait_for("roo"), "");
  stop_and_continue();
  // The line is drawn again, and what was typed before the stop is still in it.
  ASSERT_NE(wait_for("of .MAP file: roo"), "");
  type("m.map\nn5\n-3\n");
  expect_shifted_run();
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
  expect_shifted_run();
}

class hang_up : public edited_or_not {
 protected:
  hang_up() { ignored_ = SIGHUP; }
};

// The terminal gone, as its window closed, while the last offset is half typed, and the run
// left to go on, as under nohup: a line that was never entered is no answer.
TEST_P(hang_up, in_the_middle_of_an_entry_leaves_the_map_untouched) {
  ASSERT_TRUE(reach_name_entry());
  type("room.map\n");
  ASSERT_NE(wait_for("(ie 1=1024) [Y/N]?"), "");
  type("n5\n");
  ASSERT_NE(wait_for("Enter Y transposition: "), "");
  type("-3");
  ASSERT_NE(wait_for("-3"), "");
  close(master_);
  master_ = -1;
  EXPECT_EQ(finish(), 2);
  EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
}

INSTANTIATE_TEST_SUITE_P(edited_or_not, hang_up, testing::Values("xterm", "dumb"), term_name);

std::string repeated(const std::string& keys, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += keys;
  }
  return all;
}

struct editing_case {
  const char* name;
  std::string keys;  // typed at the file name prompt
};

class edited_entry : public terminal_run, public testing::WithParamInterface<editing_case> {
 protected:
  edited_entry() { erase_ = '\b'; }
};

// Each typing of the name ends as "room.map": the map is transposed.
TEST_P(edited_entry, the_edited_name_opens_the_map) {
  ASSERT_TRUE(reach_name_entry());
  type(GetParam().keys + "\n");
  ASSERT_NE(wait_for("[Y/N]?"), "");
  type("n5\n-3\n");
  expect_shifted_run();
}

INSTANTIATE_TEST_SUITE_P(
    keys, edited_entry,
    testing::Values(
        editing_case{"left_arrow", "room.mp" + left + "a"},
        editing_case{"home_and_end", "oom.ma\x1bOHr\x1bOFp"},
        editing_case{"home_and_end_as_a_multiplexer_sends_them", "oom.ma\x1b[1~r\x1b[4~p"},
        editing_case{"ctrl_a_and_ctrl_e", "oom.ma\x01r\x05p"},
        editing_case{"delete", "rxoom.map" + repeated(left, 8) + "\x1b[3~"},
        editing_case{"the_terminals_erase_character", "room.mapx\b"},
        editing_case{"ctrl_u", "wrong\x15room.map"}, editing_case{"ctrl_w", "wrong\x17room.map"},
        editing_case{"tab_completes_a_unique_map_name", "ro\t"},
        // Keys with no use here leave the line as it is, in the forms of xterm,
        // the Linux console, tmux and screen.
        editing_case{"page_up_and_down", "room\x1b[5~.m\x1b[6~ap"},
        editing_case{"insert", "room.\x1b[2~map"},
        editing_case{"function_keys", "r\x1bOPo\x1b[15~o\x1b[24~m\x1b[[A.map\x1b[11~"},
        editing_case{"keys_with_modifiers", "room\x1b[1;5P.map\x1b[5;3~\x1b[1;2H"},
        editing_case{"a_sequence_longer_than_any_key", "room\x1b[" + repeated("1;", 20) + "C.map"}),
    [](const testing::TestParamInfo<editing_case>& info) { return std::string(info.param.name); });

struct completion_case {
  const char* name;
  std::vector<std::string> dirs;
  std::vector<std::string> files;  // each a copy of the room
  std::string keys;                // typed at the file name prompt
  std::string completed;           // the file that the completed name opens
};

class completed_name : public terminal_run, public testing::WithParamInterface<completion_case> {};

TEST_P(completed_name, tab_completes_the_name_that_opens_the_map) {
  const completion_case& c = GetParam();
  for (const std::string& sub : c.dirs) {
    ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/" + sub));
  }
  for (const std::string& file : c.files) {
    ASSERT_TRUE(write_file(dir_ + "/" + file, build_map(room)));
  }
  ASSERT_TRUE(reach_name_entry());
  // The editor takes the keys in order, each Tab before the keys after it.
  type(c.keys + "\nn5\n-3\n");
  expect_shifted_run(c.completed);
}

INSTANTIATE_TEST_SUITE_P(
    names, completed_name,
    testing::Values(
        completion_case{"a_directory_then_a_file_inside",
                        {"maps"},
                        {"maps/inner.map"},
                        "ma\ti\t",
                        "maps/inner.map"},
        completion_case{
            "a_map_file_before_a_text_file", {}, {"level.map", "level.txt"}, "lev\t", "level.map"},
        completion_case{
            "hidden_names_left_out", {}, {".hidden.map", "room2.map"}, "\t.map", "room.map"},
        completion_case{"hidden_names_after_a_dot", {}, {".hidden.map"}, ".h\t", ".hidden.map"},
        completion_case{
            "a_common_prefix_then_the_rest", {}, {"e1l1.map", "e1l2.MAP"}, "e\t2\t", "e1l2.MAP"},
        completion_case{
            "a_name_with_a_blank_escaped", {}, {"My Level.map"}, "My\t", "My Level.map"},
        completion_case{"an_apostrophe_typed_as_it_is", {}, {"it's.map"}, "it'\t", "it's.map"},
        completion_case{"inside_the_quote_that_was_typed",
                        {"My Maps"},
                        {"My Maps/big room.map"},
                        "'My M\tb\t",
                        "My Maps/big room.map"}),
    [](const testing::TestParamInfo<completion_case>& info) {
      return std::string(info.param.name);
    });

TEST_F(terminal_run, names_are_listed_on_a_second_tab_with_their_controls_shown) {
  const std::string title =
      "\x1b]2;TITLE\x07"
      "a.map";
  const std::string clear = "\x1b[2J\x1b[Hb.map";
  for (const std::string& name : {title, clear}) {
    ASSERT_TRUE(write_file(dir_ + "/" + name, build_map(room)));
  }
  ASSERT_TRUE(reach_name_entry());
  // The three names share no start, so a first Tab can only list them, which it must not.
  type("\tZ");  // no listed name holds a Z
  const std::string after_first_tab = wait_for("Z");
  ASSERT_NE(after_first_tab, "");
  EXPECT_EQ(after_first_tab.find("room.map"), std::string::npos) << "a first Tab listed";
  type("\x7f\t\t");
  const std::string listed = wait_for("room.map");  // the last of the sorted names
  ASSERT_NE(listed, "");
  EXPECT_NE(listed.find("\\x1B]2;TITLE\\x07a.map"), std::string::npos)
      << testing::PrintToString(listed);
  EXPECT_NE(listed.find("\\x1B[2J\\x1B[Hb.map"), std::string::npos) << listed;
  EXPECT_EQ(screen_.find(title.substr(0, 5)), std::string::npos) << "a name reached the terminal";
  EXPECT_EQ(screen_.find("\x1b[2J"), std::string::npos) << "a name reached the terminal";
  type("room.map\rn5\r-3\r");
  expect_shifted_run();
}

bool has_row(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// Accented names take a column per character, not per byte: in a window of 30 columns the
// six names list two to a row, each in its column, and the prompt wraps to a second row.
TEST_F(terminal_run, names_list_by_their_columns_in_a_narrow_window) {
  const std::string names[] = {"cha\xc3\xaene.map", "chaise.map", "chalet.map",
                               "chance.map",        "charme.map", "ch\xc3\xa9rie.map"};
  for (const std::string& name : names) {
    ASSERT_TRUE(write_file(dir_ + "/" + name, build_map(room)));
  }
  const winsize narrow{24, 30, 0, 0};
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &narrow), 0);
  ASSERT_TRUE(reach_name_entry());
  type("ch");
  ASSERT_NE(wait_for("ch"), "");
  type("\t\t");
  ASSERT_NE(wait_for("of .MAP file: ch"), "");
  terminal_model shown(30);
  shown.write(screen_);
  const std::vector<std::string> rows = shown.texts();
  // In the order of their bytes, where an accented letter comes after every plain one.
  for (const std::string row :
       {"chaise.map  chalet.map", "chance.map  charme.map", "cha\xc3\xaene.map  ch\xc3\xa9rie.map",
        "Enter full filename of .MAP fi", "le: ch"}) {
    EXPECT_TRUE(has_row(rows, row)) << row << " not in " << testing::PrintToString(rows);
  }
  type("\x15room.map\rn5\r-3\r");
  expect_shifted_run();
}

struct long_line_case {
  const char* term;
  std::size_t length;  // the name's line, before its line feed
};

class long_line : public terminal_run, public testing::WithParamInterface<long_line_case> {
 protected:
  long_line() { term_ = GetParam().term; }
};

// The editor takes a line of any length whole, the offsets after the name on it. The
// terminal's own line mode hands over at most 4096 bytes of a line, its line feed included,
// and drops what is typed past them: there a line that long may have lost its end, and it is
// refused, the map left as it was.
TEST_P(long_line, is_taken_whole_or_refused_where_the_terminal_may_have_cut_it) {
  const bool edited = std::string_view(GetParam().term) != "dumb";
#ifndef __linux__
  if (!edited) {
    GTEST_SKIP() << "each system bounds the lines of a terminal's own line mode as it does; "
                    "Linux's bound is checked";
  }
#endif
  const std::size_t length = GetParam().length;
  ASSERT_TRUE(reach_name_entry());
  const std::size_t typed_from = screen_.size();
  type_reading_the_screen("room.map" + std::string(length - 11, ' ') + "1 2\r");
  if (edited || length + 1 < 4096) {
    ASSERT_NE(wait_for_since("[Y/N]?", typed_from), "");
    type("y");
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 1024, 2048))));
  } else {
    EXPECT_NE(wait_for_since("maptranspose: the line at the file name is 4096 bytes long, all "
                             "that the terminal takes: its end may be lost\r\n",
                             typed_from),
              "");
    EXPECT_EQ(finish(), 2);
    EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
  }
  EXPECT_TRUE(settings_as_before());
}

std::vector<long_line_case> long_line_cases() {
  std::vector<long_line_case> cases;
  for (const char* term : {"xterm", "dumb"}) {
    for (const std::size_t length : {4094U, 4095U, 4096U, 4097U, 1U << 20U}) {
      cases.push_back({term, length});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(lengths, long_line, testing::ValuesIn(long_line_cases()),
                         [](const testing::TestParamInfo<long_line_case>& info) {
                           return std::string(info.param.term) + "_" +
                                  std::to_string(info.param.length);
                         });

// 34 columns of prompt and 127 bytes of name take three rows of 80 columns; a character
// put in on the second row lands where the screen shows the cursor.
TEST_F(terminal_run, a_name_longer_than_the_window_is_edited_across_rows) {
  const std::string name = std::string(123, 'r') + ".map";
  ASSERT_TRUE(write_file(dir_ + "/" + name, build_map(room)));
  const winsize usual{24, 80, 0, 0};
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &usual), 0);
  ASSERT_TRUE(reach_name_entry());
  // One r short at byte 60, which is on the second row: put in after 66 Lefts.
  std::string keys = name.substr(0, 60) + name.substr(61);
  for (int i = 0; i < 66; ++i) {
    keys += left;
  }
  type(keys + "r");
  // The line drawn again from the row of the change, then the cursor up a row and to its
  // column.
  ASSERT_NE(wait_for("\r\x1b[J" + name.substr(46) + "\x1b[1A\r\x1b[15C"), "");
  terminal_model shown(80);
  shown.write(screen_);
  const int last = shown.row;
  EXPECT_EQ(shown.text(last - 1), "Enter full filename of .MAP file: " + name.substr(0, 46));
  EXPECT_EQ(shown.text(last), name.substr(46, 80));
  EXPECT_EQ(shown.text(last + 1), name.substr(126));
  EXPECT_EQ(shown.col, 61 - 46);
  type("\rn5\r-3\r");
  expect_shifted_run(name);
}

// The keypad in the application mode that a program before may have left it in: its Enter
// ends each entry, and its keys type their characters.
TEST_F(terminal_run, the_keypad_in_application_mode_types_and_ends_each_entry) {
  ASSERT_TRUE(reach_name_entry());
  type("room.map\x1bOM");
  ASSERT_NE(wait_for("[Y/N]?"), "");
  type("n\x1bOu\x1bOM\x1bOm\x1bOs\x1bOM");
  expect_shifted_run();
}

// Bytes that their second byte keeps from being a character are drawn before the next key.
TEST_F(terminal_run, bytes_that_make_no_character_are_drawn_at_once) {
  ASSERT_TRUE(reach_name_entry());
  type("a\xe0\x80");
  ASSERT_NE(wait_for("a\\xE0\\x80"), "");
  type("\x15room.map\rn5\r-3\r");
  expect_shifted_run();
}

// A paste far taller than the window: Home and End put the cursor where the line has it, on
// the rows that the window holds, and typing goes in there.
TEST_F(terminal_run, a_line_taller_than_the_window_keeps_the_cursor_in_it) {
  const winsize usual{24, 80, 0, 0};
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &usual), 0);
  ASSERT_TRUE(reach_name_entry());
  const std::string prompt = "Enter full filename of .MAP file: ";
  std::string pasted;
  for (int i = 0; i < 2000; ++i) {
    pasted += static_cast<char>('a' + i % 26);
  }
  type(pasted + "\x01X");
  // Drawn from the window's top row down to its last, and the cursor back up to the top.
  ASSERT_NE(wait_for("\x1b[23A\r\x1b[35C"), "");
  terminal_model shown(80, terminal_model::new_width::keeps_rows, 24);
  shown.write(screen_);
  std::size_t played = screen_.size();
  EXPECT_EQ(shown.text(shown.top), prompt + "X" + pasted.substr(0, 45));
  EXPECT_EQ(shown.row, shown.top);
  EXPECT_EQ(shown.col, 35);
  type("\x05Y");
  ASSERT_NE(wait_for("Y"), "");
  shown.write(screen_.substr(played));
  // 34 columns of prompt and 2,002 of line: the last row holds 36 of them.
  EXPECT_EQ(shown.text(shown.row), pasted.substr(1965) + "Y");
  EXPECT_EQ(shown.row, shown.top + 23);
  EXPECT_EQ(shown.col, 36);
  type("\x15room.map\rn5\r-3\r");
  expect_shifted_run();
}

// Escape with nothing after it is a key that does nothing once the wait for the rest of a
// sequence is over: the letter typed after it goes into the line.
TEST_F(terminal_run, a_lone_escape_keeps_the_letter_typed_after_it) {
  ASSERT_TRUE(reach_name_entry());
  type("ro\x1b");
  // The gap, from the echo of the letters before the escape on, only has to be longer than
  // the editor's wait; a slower machine makes it longer.
  ASSERT_NE(wait_for("ro"), "");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  type("om.map\rn5\r-3\r");
  expect_shifted_run();
}

// A name completed into the line is drawn with its controls shown, and taken with its bytes.
TEST_F(terminal_run, a_completed_name_with_controls_is_drawn_shown_and_opened_as_it_is) {
  const std::string red = "t\x1b[31mred.map";
  ASSERT_TRUE(write_file(dir_ + "/" + red, build_map(room)));
  ASSERT_TRUE(reach_name_entry());
  type("t\t\rn5\r-3\r");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(screen_.find("\x1b[31m"), std::string::npos) << testing::PrintToString(screen_);
  EXPECT_TRUE(same_bytes(read_file(dir_ + "/" + red), build_map(shifted(room, 5, -3))));
}

TEST_F(terminal_run, many_names_are_listed_only_when_the_operator_asks) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/many"));
  for (int i = 0; i <= 100; ++i) {
    const std::string number = std::to_string(1000 + i).substr(1);
    ASSERT_TRUE(write_file(dir_ + "/many/m" + number + ".map", build_map(room)));
  }
  ASSERT_TRUE(reach_name_entry());
  type("many/m\t\t");
  ASSERT_NE(wait_for("Display all 101 possibilities? (y or n)"), "");
  type("n");
  const std::string declined = wait_for("of .MAP file: many/m");
  ASSERT_NE(declined, "");
  EXPECT_EQ(declined.find("m050.map"), std::string::npos) << "listed though declined";
  type("\t\t");
  ASSERT_NE(wait_for("Display all 101 possibilities? (y or n)"), "");
  type("y");
  ASSERT_NE(wait_for("m100.map"), "");
  type("050.map\rn5\r-3\r");
  expect_shifted_run("many/m050.map");
}

// The shells, where the build found them.
#ifdef MAPTRANSPOSE_BASH
constexpr const char* bash_program = MAPTRANSPOSE_BASH;
#else
constexpr const char* bash_program = nullptr;
#endif
#ifdef MAPTRANSPOSE_DASH
constexpr const char* dash_program = MAPTRANSPOSE_DASH;
#else
constexpr const char* dash_program = nullptr;
#endif

struct shell_case {
  const char* name;
  const char* program;  // none where missing
  std::vector<std::string> args;
};

// An interactive shell on the terminal, with job control, in which the test types commands.
class shell_session : public terminal_run, public testing::WithParamInterface<shell_case> {
 protected:
  shell_session() {
    program_ = GetParam().program != nullptr ? GetParam().program : "";
    missing_ = std::string("no ") + GetParam().name + " on this system to run the program under";
    args_ = GetParam().args;
  }

  // The command line that starts the built program, as typed at the shell.
  static std::string program_command() { return built_program_command(MAPTRANSPOSE_BIN); }

  // Types `jobs` until the shell's job line says that the run is stopped, which the shell
  // learns some time after the stop; false where it does not say so within 20 seconds.
  bool job_stopped() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      type("jobs\r");
      const std::string listed = wait_for("ready> ");
      if (listed.empty()) {
        return false;
      }
      if (listed.find("Stopped") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The terminal's settings as `stty -g` wrote them to `file` in the run's folder.
  std::string settings_in(const std::string& file) const {
    std::ifstream in(dir_ + "/" + file);
    std::string line;
    std::getline(in, line);
    return line;
  }
};

// Ctrl-Z at an edited entry, then `bg`: the run in the background leaves the shell's
// terminal alone and draws nothing; after `fg` it takes its mode again, draws its line and
// goes on, and the shell gets its settings back as they were.
TEST_P(shell_session, a_run_sent_to_the_background_leaves_the_shells_terminal_alone) {
  ASSERT_NE(wait_for("ready> "), "");
  type("stty -g > before; " + program_command() + "\r");
  ASSERT_TRUE(reach_name_entry());
  type("roo");
  ASSERT_NE(wait_for("roo"), "");
  type("\x1a");
  ASSERT_NE(wait_for("ready> "), "") << "stopped";
  // The run reads at once and is stopped for reading in the background, after which it
  // does nothing until `fg`. `fg` waits until the shell has seen that stop: typed at once,
  // it races the shell's own bookkeeping of the job, which the run has no part in.
  const std::size_t since_bg = screen_.size();
  type("bg\r");
  ASSERT_NE(wait_for("ready> "), "");
  ASSERT_TRUE(job_stopped()) << "not stopped by its read in the background";
  type("stty -g > after_bg\r");
  ASSERT_NE(wait_for("ready> "), "");
  EXPECT_EQ(settings_in("after_bg"), settings_in("before"));
  EXPECT_EQ(screen_.find("of .MAP file", since_bg), std::string::npos) << "drawn in the background";
  type("fg\r");
  ASSERT_NE(wait_for("of .MAP file: roo"), "") << "drawn again in the foreground";
  type("m.map\r");
  ASSERT_NE(wait_for("[Y/N]?"), "");
  type("n5\r-3\r");
  ASSERT_NE(wait_for("ready> "), "");
  type("stty -g > after; exit\r");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(settings_in("after"), settings_in("before"));
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));
}

// However a run ends, the shell finds its terminal's settings as it left them.
TEST_P(shell_session, every_end_of_a_run_leaves_the_shells_settings_as_they_were) {
  struct ending {
    const char* name;
    std::string keys;  // typed once the first question is on screen
  };
  const ending endings[] = {
      {"declined", "n"},
      {"completed", "yroom.map\rn5\r-3\r"},
      {"ctrl_c_at_an_entry", "yroo\x03"},
      {"ctrl_backslash_at_an_entry", "yroo\x1c"},
      {"ctrl_d_at_an_entry", "y\x04"},
      {"name_too_long", "y" + std::string(130, 'r') + "\rn5\r-3\r"},
  };
  ASSERT_NE(wait_for("ready> "), "");
  type("stty -g > before\r");
  ASSERT_NE(wait_for("ready> "), "");
  for (const ending& e : endings) {
    type(program_command() + "\r");
    ASSERT_NE(wait_for("continue [Y/N]?"), "") << e.name;
    type(e.keys);
    ASSERT_NE(wait_for("ready> "), "") << e.name;
    type(std::string("stty -g > after_") + e.name + "\r");
    ASSERT_NE(wait_for("ready> "), "") << e.name;
    EXPECT_EQ(settings_in(std::string("after_") + e.name), settings_in("before")) << e.name;
  }
  type("exit\r");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));
}

// Started with `&`, the run stops at its first question until `fg`, and only then finds the
// terminal's settings: in the background they are the shell's own line editor's. With
// TERM=dumb the entries are the terminal's own lines, which need its line mode.
TEST_P(shell_session, a_run_started_in_the_background_takes_the_foregrounds_settings) {
  ASSERT_NE(wait_for("ready> "), "");
  type("stty -g > before; TERM=dumb " + program_command() + " &\r");
  ASSERT_NE(wait_for("continue [Y/N]?"), "");
  ASSERT_TRUE(job_stopped()) << "not stopped at the question";
  type("fg\r");
  ASSERT_TRUE(wait_until_raw());
  type("y");
  ASSERT_NE(wait_for("of .MAP file: "), "");
  type("room.map\r");
  ASSERT_NE(wait_for("[Y/N]?"), "") << "the name's line did not end";
  type("n5\r-3\r");
  ASSERT_NE(wait_for("ready> "), "");
  type("stty -g > after; exit\r");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(settings_in("after"), settings_in("before"));
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));
}

INSTANTIATE_TEST_SUITE_P(
    shells, shell_session,
    testing::Values(shell_case{"bash", bash_program, {"--norc", "--noprofile", "-i"}},
                    shell_case{"dash", dash_program, {"-i"}}),
    [](const testing::TestParamInfo<shell_case>& info) { return std::string(info.param.name); });

// A description of the test's own, found where TERMINFO_DIRS says, as a real terminal of
// that name has it; or only a termcap entry, in TERMCAP, which is no description.
enum class description { system, none, ansi, ansi_wrapping_at_once, vt52, sun, termcap_ansi };

struct plain_terminal_case {
  const char* name;
  const char* term;
  bool edited;
  description described = description::system;
};

std::vector<terminal_capability> capabilities_of(description d) {
  switch (d) {
    case description::vt52:
      return {{cap_carriage_return, "\r"},
              {cap_clear_to_end_of_line, "\x1bK"},
              {cap_clear_to_end_of_screen, "\x1bJ"},
              {cap_cursor_up,
               "\x1b"
               "A"}};
    case description::sun:
      return {{cap_carriage_return, "\r"},
              {cap_clear_to_end_of_line, "\x1b[K"},
              {cap_clear_to_end_of_screen, "\x1b[J"},
              {cap_cursor_up, "\x1b[A"}};
    default:
      return ansi_editor_capabilities();
  }
}

class terminal_kind : public terminal_run, public testing::WithParamInterface<plain_terminal_case> {
 protected:
  terminal_kind() {
    term_ = GetParam().term;
    if (GetParam().described == description::termcap_ansi) {
      termcap_ = std::string(term_) + "|an ANSI terminal:cr=^M:ce=\\E[K:cd=\\E[J:UP=\\E[%dA:" +
                 "DO=\\E[%dB:RI=\\E[%dC:LE=\\E[%dD:am:xn:";
    } else if (GetParam().described != description::system) {
      described_ = make_temp_dir();
      // Both ways of filing, by the first letter and by its code in hexadecimal.
      const std::string first(1, term_[0]);
      const std::string folder = described_ + (term_[0] == 'v' ? "/76" : "/" + first);
      std::filesystem::create_directories(folder);
      if (GetParam().described != description::none) {
        (void)write_file(folder + "/" + term_,
                         compiled_terminal_description(
                             capabilities_of(GetParam().described), false,
                             GetParam().described == description::ansi_wrapping_at_once));
      }
      terminfo_dirs_ = described_ + ":";
    }
  }
  ~terminal_kind() override {
    if (!described_.empty()) {
      std::filesystem::remove_all(described_);
    }
  }

  std::string described_;  // a folder of terminal descriptions that TERMINFO_DIRS names
};

// Where TERM says nothing to draw with, the terminal's own line mode reads the entries.
TEST_P(terminal_kind, decides_whether_the_entries_are_edited) {
  ASSERT_TRUE(reach_name_entry());
  // Once the run waits for the name, the mode it waits in shows who reads the line.
  termios now{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!waits_in_a_read() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(tcgetattr(slave_, &now), 0);
  EXPECT_EQ((now.c_lflag & ICANON) == 0, GetParam().edited);
  if (!GetParam().edited) {
    EXPECT_EQ(screen_.find("\x1b["), std::string::npos) << testing::PrintToString(screen_);
  }
  type("room.map\nn5\n-3\n");
  expect_shifted_run();
}

INSTANTIATE_TEST_SUITE_P(
    terms, terminal_kind,
    testing::Values(
        plain_terminal_case{"dumb", "dumb", false}, plain_terminal_case{"unset", nullptr, false},
        plain_terminal_case{"empty", "", false},
        plain_terminal_case{"unknown", "no-such-terminal", false},
        plain_terminal_case{"xterm", "xterm", true},
        // A folder of its own with the name's subfolder, but no file in it.
        plain_terminal_case{"folder_without_it", "xmine", false, description::none},
        plain_terminal_case{"ansi_where_terminfo_dirs_says", "xmine", true, description::ansi},
        plain_terminal_case{"vt52", "vt52", false, description::vt52},
        plain_terminal_case{"sun", "sun", false, description::sun},
        plain_terminal_case{"ansi", "ansi", false, description::ansi_wrapping_at_once},
        // As FreeBSD's console: its cursor goes on to the next row at once, not with the
        // next character, which the editor's count of rows does not allow for.
        plain_terminal_case{"cons25", "cons25", false, description::ansi_wrapping_at_once},
        plain_terminal_case{"ansi_in_termcap_alone", "tcansi", false, description::termcap_ansi}),
    [](const testing::TestParamInfo<plain_terminal_case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
