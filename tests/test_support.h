// Helpers shared by the tests: scratch folders, the patterned room and runs of the built tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/map_builder.h"

// A fresh folder below the system's temporary folder, removed again by remove_temp_dir.
std::string make_temp_dir();
void remove_temp_dir(const std::string& dir);

// The example room, with a pattern in every byte that is not a point or a count.
map_spec patterned_room();

// Whether `actual` holds exactly the bytes of `expected`; where not, says where they first
// differ and shows the bytes around that place in both.
testing::AssertionResult same_bytes(const std::vector<unsigned char>& actual,
                                    const std::vector<unsigned char>& expected);

// `text` as the tool writes it: each "\n" as the platform's text line break.
std::string console_text(const std::string& text);

// The status of a run that a signal ended: above every exit status, so that the two cannot
// be mistaken for each other.
constexpr int killed_by(int sig) {
  return 256 + sig;
}

// A terminal description in the compiled form of the terminal database, with the string
// capabilities `strings` (each by its place in the database's table of strings) and no
// others, a few booleans and numbers, and numbers of 32 bits where `wide_numbers` says so.
// Its cursor waits at the end of a row for the next character (am and xenl), unless
// `wraps_at_once` (am alone).
struct terminal_capability {
  std::size_t index;
  std::string value;
};
std::vector<unsigned char> compiled_terminal_description(
    const std::vector<terminal_capability>& strings, bool wide_numbers = false,
    bool wraps_at_once = false);

// The string capabilities that the line editor draws with, as an ANSI terminal has them.
enum terminal_string_index : std::size_t {
  cap_carriage_return = 2,
  cap_clear_to_end_of_line = 6,
  cap_clear_to_end_of_screen = 7,
  cap_cursor_up = 19,
  cap_cursor_down_by = 107,
  cap_cursor_left_by = 111,
  cap_cursor_right_by = 112,
  cap_cursor_up_by = 114,
};
const std::vector<terminal_capability>& ansi_editor_capabilities();

struct run_result {
  int status;  // the exit status, or killed_by the signal that ended the run
  std::string out;
  std::string err;
};

// Ways to start the tool that only POSIX offers.
struct run_setup {
  std::uint64_t max_file_size = 0;      // above 0, every write at or past this byte fails
  std::uint64_t max_address_space = 0;  // above 0, the memory it may map, in bytes
  bool stdout_closed = false;           // started with no standard output, as by `>&-`
  bool nonblocking_input = false;       // standard input left non-blocking by the parent
  unsigned user = 0;                    // above 0, the user it runs as, in the group of that
                                        // number too: a test run as root may take any
  void (*in_child)() = nullptr;         // a step of the test's own, in the child, just before
                                        // the tool starts
};

// Runs the built tool in `dir` with `input` as the whole of its standard input, through a
// pipe.
run_result run_tool(const std::string& input, const std::string& dir, run_setup setup = {});

#ifndef _WIN32
#include <sys/types.h>

#include <bit>
#include <cstddef>
#include <functional>

// How a child process that runs a program starts.
struct child_setup {
  std::string program;
  std::vector<std::string> args;  // after the program's name
  std::string dir;                // the folder it runs in
  // Its descriptors 0, 1, 2, ... in order, from these of the test's; -1 leaves that number
  // closed. Every other descriptor is closed.
  std::vector<int> fds;
  // Runs in the child first, before its descriptors are set: a session or a group of its
  // own, a limit, a signal ignored.
  std::function<void()> in_child;
};

// `setup` for one of the built programs: run through the emulator that runs the tests, where
// the build has one, so that the machine needs no registration of foreign programs.
child_setup built_program(child_setup setup);
// Whether the built programs run under an emulator, which shares their process and its
// limits.
bool built_programs_emulated();
// The words that a shell is to be typed to start `program`, one of the built ones, with the
// emulator's in front where the build has one; each quoted for the shell.
std::string built_program_command(const std::string& program);

// The signal's name without "SIG", as the system's headers spell it, or "signal_N" for one
// that has no name of its own here.
std::string signal_name(int sig);

// Starts the child, with SIGPIPE at its default action there whatever the test has made of
// it. Returns its process id.
pid_t spawn_child(const child_setup& setup);

// The run's status as waitpid gives it: its exit status, or killed_by the signal.
int status_of(int wait_status);

struct pipe_ends {
  int read = -1;
  int write = -1;
};

pipe_ends make_pipe();

// What a run that answers every question writes up to the open of the map, and the message of
// a write that failed with the map as it was.
inline const std::string dialogue_to_open =
    "Any damage caused to your .MAP files by this programs is entirely\n"
    "your responsibility. Always make backups first.\n"
    "YOU USE THIS PROGRAM AT YOUR OWN RISK!\n\n"
    "Are you sure you want to continue [Y/N]?"
    "\n\nEnter full filename of .MAP file: "
    "Use 1024x1024 transposition units (ie 1=1024) [Y/N]?"
    "\nEnter X transposition: \nEnter Y transposition: ";
inline const std::string not_changed_message =
    "\nError! Could not write map file; it was not changed.\n";

// The largest map there is, as the benchmark builds it: 32767 sectors, walls and sprites,
// 3.8 MB, of which the pass rewrites the walls and sprites.
map_spec largest_map();

// Runs `command` through the shell, its standard error with its output; `status` receives its
// exit status. Returns what it wrote.
std::string shell_output(const std::string& command, int& status);
// Runs `command` through the shell; empty where it succeeded, otherwise the last line that
// it wrote, or its status where it wrote nothing.
std::string shell_failure(const std::string& command);

// Writes at `path` the largest map whose points are all zero, 32767 walls and 32767 sprites
// (2.5 MB), with its records as holes: only its header and counts take disk space. Returns
// its bytes, or nothing where it could not be written.
std::vector<unsigned char> write_sparse_map(const std::string& path);

// Waits up to `timeout_ms` for `fd` to have something to read, or its end or an error, as
// the program waits for its terminal: with poll where the system has ppoll, and with select
// where poll may not serve terminals, as on macOS, which reports a terminal to poll as
// invalid. False once the time is up; an interrupting signal does not shorten it.
bool wait_readable(int fd, int timeout_ms);

// Takes the test into a mount namespace of its own, whose mounts no other process sees and
// which ends with the test's process. Empty once it is in one; otherwise what failed, in the
// system's own words.
std::string enter_own_mount_namespace();
// Mounts a tmpfs of `size` bytes at the folder `at`, in the test's own mount namespace; empty
// once it is mounted, otherwise what failed.
std::string mount_tmpfs(const std::string& at, std::uint64_t size);
// Unmounts the file system at `at`; `lazily`, as soon as nothing uses it any more.
bool unmount(const std::string& at, bool lazily = false);

// Where a seccomp filter loads the low 32 bits of the 64-bit argument at `offset` in the data
// it is given, which are stored in the machine's byte order.
constexpr std::uint32_t low_word_of(std::size_t offset) {
  return static_cast<std::uint32_t>(offset) + (std::endian::native == std::endian::big ? 4U : 0U);
}

// Everything that can still be read from `fd`, up to its end; `fd` stays open.
std::string read_all(int fd);

// A run of the built tool that the test talks to as it goes, through pipes.
struct tool_run {
  pid_t pid = -1;
  int to_tool = -1;    // its standard input, until close_input
  int from_tool = -1;  // its standard output, until close_output
  int errors = -1;     // its standard error, read by read_errors_until and when it finishes
  std::string out;     // everything it has written so far
  std::string err;     // what it has written on standard error, all of it once finished
};

tool_run start_tool(const std::string& dir, run_setup setup = {});
// Reads the run's output until `text` has come after what was read before; false when it
// has not come within 20 seconds, or the output ended first.
bool read_until(tool_run& run, const std::string& text);
// The same for its standard error, into `err`, before it has finished.
bool read_errors_until(tool_run& run, const std::string& text);
bool send(const tool_run& run, const std::string& text);
void close_input(tool_run& run);
void close_output(tool_run& run);
// Closes the run's input, reads the rest of its output and returns its status.
int finish(tool_run& run);
#endif
