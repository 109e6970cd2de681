// The test helpers on POSIX: mkdtemp, and fork and exec with pipes for the tool's runs.
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/test_support.h"

std::string make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "maptranspose-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  return pattern;
}

std::string console_text(const std::string& text) {
  return text;
}

run_result run_tool(const std::string& input, const std::string& dir, run_setup setup) {
  // A tool that stops reading early must not take the test down with SIGPIPE.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::abort();
  }
  int in[2];
  int out[2];
  int err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    std::abort();
  }
  const pid_t child = fork();
  if (child == 0) {
    if (std::signal(SIGPIPE, SIG_DFL) == SIG_ERR) {
      _exit(126);
    }
    if (setup.max_file_size > 0) {
      // Ignored, SIGXFSZ stays ignored across exec, and the write fails with EFBIG instead.
      const rlimit limit{setup.max_file_size, setup.max_file_size};
      if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(126);
      }
    }
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // Started with a standard descriptor closed, a pipe may have taken its number.
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd > STDERR_FILENO) {
        close(fd);
      }
    }
    if (setup.stdout_closed) {
      close(STDOUT_FILENO);
    }
    if (chdir(dir.c_str()) == 0) {
      execl(MAPTRANSPOSE_BIN, MAPTRANSPOSE_BIN, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The tool may stop reading early, so its input goes in while its output is drained.
  std::size_t written = 0;
  int input_fd = in[1];
  run_result result{-1, {}, {}};
  std::vector<pollfd> fds = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {input_fd, POLLOUT, 0}};
  if (input.empty()) {
    close(input_fd);
    fds.pop_back();
  }
  while (!fds.empty()) {
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
      std::abort();
    }
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) {
        continue;
      }
      bool done = false;
      if (fds[i].fd == input_fd) {
        const ssize_t n = write(input_fd, input.data() + written, input.size() - written);
        written += n > 0 ? static_cast<std::size_t>(n) : 0;
        done = n <= 0 || written == input.size();
      } else {
        char chunk[4096];
        const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        (fds[i].fd == out[0] ? result.out : result.err).append(chunk, n > 0 ? std::size_t(n) : 0);
        done = n <= 0;
      }
      if (done) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
