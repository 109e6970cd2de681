// The test helpers on POSIX: mkdtemp, fork and exec with pipes for the tool's runs, waits
// and the test's own mounts.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef MAPTRANSPOSE_HAVE_MOUNT_NAMESPACES
#include <sched.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"
#include "tools/map_builder.h"

// Runs programs for the tests through fork, exec and pipes, and turns their wait statuses into
// plain numbers. A tool run goes through spawn_tool, which adds limits and an emulator if one is
// configured, and then spawn_child, which execs it. run_tool carries a run from input to status in
// one call, while start_tool hands back an open run that send, read_until and close_input work on.
// Such a run ends with finish, which drains the pipes and reaps the child. The shell helpers and
// the mount helpers stand apart, and a test enters its own mount namespace before it mounts
// anything.
std::string make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "maptranspose-XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards the pattern itself is the folder's name.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  return pattern;
}

std::string console_text(const std::string& text) {
  return text;
}

pipe_ends make_pipe() {
  int fds[2];
  if (pipe(fds) != 0) {
    std::abort();
  }
  return {fds[0], fds[1]};
}

namespace {

// The emulator's command line, before the program's name.
#ifndef MAPTRANSPOSE_EMULATOR
#define MAPTRANSPOSE_EMULATOR
#endif
// An undefined macro expands to nothing and leaves this empty, which means that programs run
// directly. Otherwise its first string is the emulator and the rest are its arguments.
const std::vector<std::string> emulator{MAPTRANSPOSE_EMULATOR};

}  // namespace

// Puts the emulator in front: with {"emu", "-x"}, program "p" and argument "a" become program
// "emu" with arguments "-x", "p", "a". The folder, descriptors and child hook stay as they were.
child_setup built_program(child_setup setup) {
  if (emulator.empty()) {
    return setup;
  }
  std::vector<std::string> args(emulator.begin() + 1, emulator.end());
  args.push_back(setup.program);
  args.insert(args.end(), setup.args.begin(), setup.args.end());
  setup.program = emulator.front();
  setup.args = std::move(args);
  return setup;
}

bool built_programs_emulated() {
  return !emulator.empty();
}

std::string built_program_command(const std::string& program) {
  const child_setup run = built_program({program, {}, {}, {}, nullptr});
  std::vector<std::string> words{run.program};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::string command;
  for (const std::string& word : words) {
    command += command.empty() ? "'" : " '";
    for (const char c : word) {
      // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
      // quote and opens it again: it's becomes 'it'\''s'.
      command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    command += "'";
  }
  return command;
}

std::string signal_name(int sig) {
  // The C library's table of names is its own (glibc's sigabbrev_np); these are the names
  // that POSIX and the common systems give.
  static const std::pair<int, const char*> names[] = {
      {SIGHUP, "HUP"},       {SIGINT, "INT"},   {SIGQUIT, "QUIT"},   {SIGILL, "ILL"},
      {SIGTRAP, "TRAP"},     {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},     {SIGFPE, "FPE"},
      {SIGKILL, "KILL"},     {SIGUSR1, "USR1"}, {SIGSEGV, "SEGV"},   {SIGUSR2, "USR2"},
      {SIGPIPE, "PIPE"},     {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},   {SIGCHLD, "CHLD"},
      {SIGCONT, "CONT"},     {SIGSTOP, "STOP"}, {SIGTSTP, "TSTP"},   {SIGTTIN, "TTIN"},
      {SIGTTOU, "TTOU"},     {SIGURG, "URG"},   {SIGXCPU, "XCPU"},   {SIGXFSZ, "XFSZ"},
      {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"}, {SIGWINCH, "WINCH"}, {SIGSYS, "SYS"},
#ifdef SIGPWR
      {SIGPWR, "PWR"},
#endif
#ifdef SIGIO
      {SIGIO, "IO"},
#endif
#ifdef SIGINFO
      {SIGINFO, "INFO"},
#endif
  };
  for (const auto& [number, name] : names) {
    if (number == sig) {
      return name;
    }
  }
  // Numbers outside the table, real-time signals among them, still get a distinct name: 40 gives
  // "signal_40".
  return "signal_" + std::to_string(sig);
}

// Returns fork's result to the caller; the child never returns. Failures in the child show up only
// as exit statuses: 126 when its set-up failed, 127 when the folder or the program could not be
// entered or started.
pid_t spawn_child(const child_setup& setup) {
  const pid_t child = fork();
  if (child != 0) {
    return child;
  }
  // An ignored signal stays ignored across exec, and spawn_tool ignores SIGPIPE in the test, so
  // the child has to restore the default.
  if (std::signal(SIGPIPE, SIG_DFL) == SIG_ERR) {
    _exit(126);
  }
  // The hook runs before the descriptors are rearranged, so it still sees the test's own.
  if (setup.in_child) {
    setup.in_child();
  }
  // Every source moves above the numbers it goes to first, so that none is overwritten
  // before it is copied.
  const int above = 64;
  std::vector<int> moved;
  for (const int fd : setup.fds) {
    // With sources {4, 0}, copying 4 onto 0 straight away would lose the old 0 before it reached
    // 1. A negative source is kept as -1, which leaves that number closed in the child.
    moved.push_back(fd < 0 ? -1 : fcntl(fd, F_DUPFD, above));
  }
  const int count = static_cast<int>(moved.size());
  for (int fd = 0; fd < count; ++fd) {
    if (moved[static_cast<std::size_t>(fd)] < 0) {
      close(fd);
    } else {
      dup2(moved[static_cast<std::size_t>(fd)], fd);
    }
  }
  // This closes the parked copies and the pipe ends inherited from the test. A child that kept the
  // writing end of its own input pipe would never see the end of its input.
  for (int fd = count; fd < 1024; ++fd) {
    close(fd);
  }
  std::vector<char*> argv{const_cast<char*>(setup.program.c_str())};
  for (const std::string& arg : setup.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  // The folder changes first, so a relative program path is looked up from there. An empty folder
  // name makes chdir fail and ends in 127.
  if (chdir(setup.dir.c_str()) == 0) {
    execv(setup.program.c_str(), argv.data());
  }
  // _exit skips the exit handlers and the stdio buffers copied from the test, whose pending output
  // would otherwise be written twice.
  _exit(127);
}

// An exit with 3 gives 3; a death by signal gives what killed_by makes of the signal's number.
int status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : killed_by(WTERMSIG(wait_status));
}

namespace {

// Starts the tool in `dir` on the three pipes' ends and closes those ends here.
pid_t spawn_tool(const std::string& dir, const run_setup& setup, pipe_ends in, pipe_ends out,
                 pipe_ends err) {
  // A tool that stops reading early must not take the test down with SIGPIPE.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::abort();
  }
  // The flag belongs to the open pipe end, not to the descriptor number, so it survives the
  // copying in spawn_child and the exec. The test's writing end stays blocking.
  if (setup.nonblocking_input && fcntl(in.read, F_SETFL, O_NONBLOCK) != 0) {
    std::abort();
  }
  child_setup child{MAPTRANSPOSE_BIN,
                    {},
                    dir,
                    {in.read, setup.stdout_closed ? -1 : out.write, err.write},
                    nullptr};
  child.in_child = [setup] {
    // The resource constants have an enum type in some C libraries and are plain integers in
    // others, so the type is taken from one of them.
    const std::pair<decltype(RLIMIT_AS), std::uint64_t> limits[] = {
        {RLIMIT_FSIZE, setup.max_file_size}, {RLIMIT_AS, setup.max_address_space}};
    for (const auto& [resource, limit] : limits) {
      // rlim_t is signed on FreeBSD; no limit asked for comes near its top.
      const auto at = static_cast<rlim_t>(limit);
      // Soft and hard limits are equal, so an unprivileged tool cannot raise its own. A limit of 0
      // means none was asked for.
      const rlimit at_most{at, at};
      if (limit > 0 && setrlimit(resource, &at_most) != 0) {
        _exit(126);
      }
    }
    // The user goes last, because after setuid the process may no longer change its groups. The
    // same number serves as user and group, and 0 keeps the current user.
    if (setup.user > 0 &&
        (setgroups(0, nullptr) != 0 || setgid(setup.user) != 0 || setuid(setup.user) != 0)) {
      _exit(126);
    }
    if (setup.in_child != nullptr) {
      setup.in_child();
    }
  };
  const pid_t pid = spawn_child(built_program(std::move(child)));
  // While the test held a writing end of the output pipes, its reads would never reach end of
  // file.
  close(in.read);
  close(out.write);
  close(err.write);
  return pid;
}

int wait_status(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status_of(status);
}

}  // namespace

run_result run_tool(const std::string& input, const std::string& dir, run_setup setup) {
  const pipe_ends in = make_pipe();
  const pipe_ends out = make_pipe();
  const pipe_ends err = make_pipe();
  const pid_t child = spawn_tool(dir, setup, in, out, err);
  // The tool may stop reading early, so its input goes in while its output is drained.
  std::size_t written = 0;
  int input_fd = in.write;
  run_result result{-1, {}, {}};
  std::vector<pollfd> fds = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {input_fd, POLLOUT, 0}};
  // Closing at once gives the tool an immediate end of input. The input's entry is the last one,
  // so pop_back removes it.
  if (input.empty()) {
    close(input_fd);
    fds.pop_back();
  }
  while (!fds.empty()) {
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), -1) < 0 && errno != EINTR) {
      std::abort();
    }
    // Going backwards, an erase shifts only entries that have already been handled.
    for (std::size_t i = fds.size(); i-- > 0;) {
      // Any event counts, not just the one asked for: a hang-up or an error also has to reach read
      // or write, whose result then retires the entry.
      if (fds[i].revents == 0) {
        continue;
      }
      bool done = false;
      if (fds[i].fd == input_fd) {
        const ssize_t n = write(input_fd, input.data() + written, input.size() - written);
        written += n > 0 ? static_cast<std::size_t>(n) : 0;
        // A tool that has stopped reading makes the write fail, and the rest of the input is
        // dropped. After the last byte, closing the pipe is what tells the tool that its input has
        // ended.
        done = n <= 0 || written == input.size();
      } else {
        char chunk[4096];
        const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        (fds[i].fd == out.read ? result.out : result.err).append(chunk, n > 0 ? std::size_t(n) : 0);
        done = n <= 0;
      }
      if (done) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // Both outputs have reached their end by now, so the tool cannot be stuck on a full pipe while
  // it is waited for.
  result.status = wait_status(child);
  return result;
}

// The caller owns the three descriptors and the child until finish closes and reaps them.
tool_run start_tool(const std::string& dir, run_setup setup) {
  const pipe_ends in = make_pipe();
  const pipe_ends out = make_pipe();
  const pipe_ends err = make_pipe();
  tool_run run;
  run.to_tool = in.write;
  run.from_tool = out.read;
  run.errors = err.read;
  run.pid = spawn_tool(dir, setup, in, out, err);
  return run;
}

namespace {

// Reads from `fd` into `into` until `text` has come after what `into` held before.
bool read_fd_until(int fd, std::string& into, const std::string& text) {
  // One deadline covers the whole wait, so a slow trickle of output does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::size_t from = into.size();
  // The search restarts at `from`, not at the newest chunk, so "ready" is found even if it comes
  // as "rea" and "dy". Bytes read along with an earlier match count as held before and are not
  // searched by the next call.
  while (into.find(text, from) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    char chunk[1024];
    // The time left is tested first, since a negative timeout would make poll wait forever.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return false;
    }
    into.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool read_until(tool_run& run, const std::string& text) {
  return read_fd_until(run.from_tool, run.out, text);
}

bool read_errors_until(tool_run& run, const std::string& text) {
  return read_fd_until(run.errors, run.err, text);
}

// True only if a single write took the whole text. With SIGPIPE ignored since the start, a tool
// that has gone gives false and does not end the test.
bool send(const tool_run& run, const std::string& text) {
  return write(run.to_tool, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void close_input(tool_run& run) {
  // The -1 marks the pipe as closed, so finish can call this again after a test has done so.
  if (run.to_tool != -1) {
    close(run.to_tool);
    run.to_tool = -1;
  }
}

void close_output(tool_run& run) {
  if (run.from_tool != -1) {
    close(run.from_tool);
    run.from_tool = -1;
  }
}

std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n = 0; (n = read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// The input closes first, so that a tool waiting for more can end; the outputs are read to their
// end before the wait. It is for one call per run, as the error pipe and the child are gone
// afterwards.
int finish(tool_run& run) {
  close_input(run);
  if (run.from_tool != -1) {
    run.out += read_all(run.from_tool);
  }
  close_output(run);
  // What it wrote there is a few lines, which the pipe holds until now.
  run.err += read_all(run.errors);
  close(run.errors);
  return wait_status(run.pid);
}

map_spec largest_map() {
  map_spec spec{{1, 2}, 32767, {}, {}, 0, true};
  for (std::int32_t i = 0; i < 32767; ++i) {
    // Each point differs from the others, so a mix-up shows: wall 2 is (128, -128), and the last
    // is (2097024, -2097024).
    spec.walls.push_back({i * 64, -i * 64});
    spec.sprites.push_back({-i, i});
  }
  return spec;
}

// Returns standard output and errors together. `status` follows status_of, or is -1 if the shell
// could not be started or its status could not be had.
std::string shell_output(const std::string& command, int& status) {
  // Through exec, so that the shell's own word on a command that a signal ended goes there too.
  FILE* const output = popen(("exec 2>&1; " + command).c_str(), "r");  // NOLINT(cert-env33-c)
  if (output == nullptr) {
    status = -1;
    return std::string("could not start a shell: ") + std::strerror(errno);
  }
  std::string text;
  for (char line[512]; std::fgets(line, sizeof line, output) != nullptr;) {
    text += line;
  }
  const int ended = pclose(output);
  status = ended == -1 ? -1 : status_of(ended);
  return ended == -1 ? text + "no status: " + std::strerror(errno) : text;
}

std::string shell_failure(const std::string& command) {
  int status = 0;
  std::string output = shell_output(command, status);
  if (status == 0) {
    return "";
  }
  while (!output.empty() && output.back() == '\n') {
    output.pop_back();
  }
  // Without a newline, find_last_of gives npos, and adding 1 wraps to 0, which takes the whole
  // text. "a\nb failed\n" gives "b failed".
  const std::string last = output.substr(output.find_last_of('\n') + 1);
  return !last.empty() ? last : "exit status " + std::to_string(status);
}

// Returns the full image that the file should read as, or an empty vector on failure. Only the
// first 24 bytes and the sprite count are written; ftruncate leaves the rest as holes that read as
// zeros, so the map must not be patterned.
std::vector<unsigned char> write_sparse_map(const std::string& path) {
  const map_spec zeros{{1, 2}, 0,    std::vector<map_point>(32767), std::vector<map_point>(32767),
                       0,      false};
  const std::vector<unsigned char> image = build_map(zeros);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // With no sectors, the 32-byte wall records start at 24, which puts the count at 1048568.
  const std::size_t sprite_count_pos = 24 + 32 * 32767;
  const bool written =
      file != -1 && ftruncate(file, static_cast<off_t>(image.size())) == 0 &&
      pwrite(file, image.data(), 24, 0) == 24 &&
      pwrite(file, image.data() + sprite_count_pos, 2, static_cast<off_t>(sprite_count_pos)) == 2;
  if (file != -1) {
    close(file);
  }
  return written ? image : std::vector<unsigned char>{};
}

bool wait_readable(int fd, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamping to 0 turns a passed deadline into one last check without waiting.
    const int wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
#ifdef MAPTRANSPOSE_HAVE_PPOLL
    pollfd ready{fd, POLLIN, 0};
    const int found = poll(&ready, 1, wait_ms);
#else
    // FD_SET on a number this large would write outside the set.
    if (fd >= FD_SETSIZE) {
      return false;
    }
    // As poll does, a closed descriptor (-1) is waited on for the time given and never ready.
    fd_set readable;
    FD_ZERO(&readable);
    if (fd >= 0) {
      FD_SET(fd, &readable);
    }
    // 1500 ms becomes 1 s and 500000 µs.
    timeval wait{wait_ms / 1000, static_cast<suseconds_t>(wait_ms % 1000 * 1000)};
    const int found = select(fd + 1, &readable, nullptr, nullptr, &wait);
#endif
    // A signal restarts the wait with only the time that is left; at 0 it gives up, so repeated
    // signals cannot keep it going.
    if (found != -1 || errno != EINTR || wait_ms == 0) {
      return found > 0;
    }
  }
}

#ifdef MAPTRANSPOSE_HAVE_MOUNT_NAMESPACES
// Returns an empty string on success, otherwise the reason. Children started afterwards share the
// new namespace and see its mounts.
std::string enter_own_mount_namespace() {
  if (geteuid() != 0) {
    return "mounting file systems needs root";
  }
  if (unshare(CLONE_NEWNS) != 0) {
    return std::string("no mount namespace of the test's own: unshare(CLONE_NEWNS): ") +
           std::strerror(errno);
  }
  // Otherwise the mounts would reach the namespace that the test came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // Building the message may change errno, so it is saved first.
    const int error = errno;
    return std::string(
               "the mounts cannot be kept from other processes: "
               "mount(\"/\", MS_REC | MS_PRIVATE): ") +
           std::strerror(error) + (error == EINVAL ? " (/ is no mount point, as in a chroot)" : "");
  }
  return "";
}

std::string mount_tmpfs(const std::string& at, std::uint64_t size) {
  const std::string options = "size=" + std::to_string(size);
  return mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0
             ? ""
             : "mount(tmpfs, " + at + ", " + options + "): " + std::strerror(errno);
}

// A lazy unmount detaches the file system at once even while files on it are open, where a plain
// one fails as busy.
bool unmount(const std::string& at, bool lazily) {
  return umount2(at.c_str(), lazily ? MNT_DETACH : 0) == 0;
}
#else
std::string enter_own_mount_namespace() {
  return "mounts of the test's own need a mount namespace, which this system lacks";
}

std::string mount_tmpfs(const std::string& /*at*/, std::uint64_t /*size*/) {
  return "this system has no mount namespace to mount in";
}

bool unmount(const std::string& /*at*/, bool /*lazily*/) {
  return false;
}
#endif
