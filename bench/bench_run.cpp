// Times whole runs of the built tool on the largest possible map, in a scratch folder of the
// current directory so that it measures that file system, side by side with cp of the map,
// with the floor of a durable rewrite in place (one read and one write of the whole file, and
// the tool's own flush) and with the floor of a durable copy renamed over it (the same into a
// new file, then the rename and the folder's flush).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ratio>
#include <string>
#include <vector>

#include "platform/map_file.h"
#include "tools/map_builder.h"

// The environment, which POSIX leaves for the program to declare: glibc declares it only for
// GNU builds and macOS in no header.
extern "C" char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

constexpr int rounds = 50;  // even, so that the alternating offsets cancel out

// Runs `argv` with `input` on standard input through a pipe and standard output
// discarded; returns the wall-clock time in milliseconds, or a negative value on failure.
double timed_run(const std::vector<std::string>& argv, const std::string& input) {
  int in[2];
  if (pipe(in) != 0 ||
      write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    return -1;
  }
  close(in[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  int status = 1;
  if (posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ) == 0) {
    waitpid(child, &status, 0);
  }
  const auto stop = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

// The floor: the whole file read, written back in place and flushed, in milliseconds, or a
// negative value on failure.
double timed_floor(const char* name, std::vector<unsigned char>& buffer) {
  const auto start = std::chrono::steady_clock::now();
  const int file = open(name, O_RDWR | O_CLOEXEC);
  if (file < 0) {
    return -1;
  }
  const auto size = static_cast<ssize_t>(buffer.size());
  const bool done = pread(file, buffer.data(), buffer.size(), 0) == size &&
                    pwrite(file, buffer.data(), buffer.size(), 0) == size &&
                    platform_map_file.sync(file).ok();
  close(file);
  const auto stop = std::chrono::steady_clock::now();
  return done ? std::chrono::duration<double, std::milli>(stop - start).count() : -1;
}

// The floor of a rewrite through a new file: the whole file read, written into a new one
// beside it and flushed, then renamed over the name and the folder flushed, in milliseconds,
// or a negative value on failure.
double timed_rename_floor(const char* name, std::vector<unsigned char>& buffer) {
  const auto start = std::chrono::steady_clock::now();
  const int file = open(name, O_RDONLY | O_CLOEXEC);
  const int copy = open("rename.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto size = static_cast<ssize_t>(buffer.size());
  const bool done = file >= 0 && copy >= 0 && folder >= 0 &&
                    pread(file, buffer.data(), buffer.size(), 0) == size &&
                    pwrite(copy, buffer.data(), buffer.size(), 0) == size && fdatasync(copy) == 0 &&
                    rename("rename.tmp", name) == 0 && fsync(folder) == 0;
  for (const int fd : {file, copy, folder}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  return done ? std::chrono::duration<double, std::milli>(stop - start).count() : -1;
}

// Puts what cp wrote on the disk, so that the floor rewrites a file that is there already,
// as the tool's runs do, rather than paying for the copy's first write.
void flush_file(const char* name) {
  const int file = open(name, O_RDWR | O_CLOEXEC);
  if (file >= 0) {
    (void)platform_map_file.sync(file);
    close(file);
  }
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

// An optional argument names another build of the tool to time in place of this one.
int main(int argc, char** argv) {
  const std::string tool = argc > 1 ? argv[1] : MAPTRANSPOSE_BIN;
  std::string dir = "maptranspose-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    std::perror("bench: scratch folder");
    return 1;
  }
  map_spec largest;
  largest.numsectors = 32767;
  for (std::int32_t i = 0; i < 32767; ++i) {
    largest.walls.push_back({i * 64, -i * 64});
    largest.sprites.push_back({-i, i});
  }
  const std::vector<unsigned char> image = build_map(largest);
  if (!write_file("largest.map", image)) {
    std::perror("bench: largest.map");
    return 1;
  }

  std::vector<double> tool_times;
  std::vector<double> cp_times;
  std::vector<double> floor_times;
  std::vector<double> rename_times;
  std::vector<unsigned char> buffer(image.size());
  for (int round = 0; round < rounds; ++round) {
    // Alternate offsets so that every run really changes every point.
    const std::string input =
        round % 2 == 0 ? "y\nlargest.map\nn\n1\n-1\n" : "y\nlargest.map\nn\n-1\n1\n";
    tool_times.push_back(timed_run({tool}, input));
    std::filesystem::remove("copy.map");
    cp_times.push_back(timed_run({"cp", "largest.map", "copy.map"}, ""));
    flush_file("copy.map");
    floor_times.push_back(timed_floor("copy.map", buffer));
    rename_times.push_back(timed_rename_floor("copy.map", buffer));
  }
  const auto failed = [](const std::vector<double>& times) {
    return std::any_of(times.begin(), times.end(), [](double t) { return t < 0; });
  };
  // Each pair of runs shifts by (1, -1) and back, so the map must end as it began.
  const bool restored = read_file("largest.map") == image;
  if (chdir("..") == 0) {
    std::filesystem::remove_all(dir);
  }
  if (failed(tool_times) || failed(cp_times) || failed(floor_times) || failed(rename_times) ||
      !restored) {
    (void)std::fputs("bench: a run failed or the map did not come back as it was\n", stderr);
    return 1;
  }
  std::printf("largest map: %zu bytes, %d rounds\n", image.size(), rounds);
  std::printf("maptranspose  median %.3f ms\n", median(tool_times));
  std::printf("cp            median %.3f ms\n", median(cp_times));
  std::printf("floor         median %.3f ms (read, write and flush of the whole file)\n",
              median(floor_times));
  std::printf("rename floor  median %.3f ms (the same into a new file, renamed over the map)\n",
              median(rename_times));
  std::printf("ratio to cp   %.2f\n", median(tool_times) / median(cp_times));
  std::printf("ratio to floor %.2f\n", median(tool_times) / median(floor_times));
  std::printf("ratio to rename floor %.2f\n", median(tool_times) / median(rename_times));
  return 0;
}
