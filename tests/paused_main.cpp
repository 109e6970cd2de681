// The program with a pass that pauses after its first write until the test lets it go on.
#include <unistd.h>

#include "app/dialogue.h"

namespace {

// The test's two pipes: the program says on the first that it has paused, and waits for a
// byte on the second.
constexpr int paused_fd = 3;
constexpr int go_on_fd = 4;

bool paused = false;

std::size_t write_then_pause(int file, std::uint32_t pos, const unsigned char* data,
                             std::size_t size) {
  const std::size_t written = map_file_write_at(file, pos, data, size);
  if (!paused) {
    paused = true;
    char byte = 'p';
    if (write(paused_fd, &byte, 1) != 1 || read(go_on_fd, &byte, 1) != 1) {
      return 0;
    }
  }
  return written;
}

constexpr map_file_ops pausing_map_file{map_file_size, map_file_read_at, write_then_pause,
                                        map_file_sync, map_file_close,   map_file_write_limit};

}  // namespace

int main() {
  return run_program(pausing_map_file);
}
