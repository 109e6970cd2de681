// The program with a pass that pauses after its first write until the test lets it go on.
#include <unistd.h>

#include "app/dialogue.h"
#include "tests/faulty_map_file.h"

namespace {

// The test's two pipes: the program says on the first that it has paused, and waits for a
// byte on the second.
constexpr int paused_fd = 3;
constexpr int go_on_fd = 4;

void pause_for_the_test() {
  char byte = 'p';
  if (write(paused_fd, &byte, 1) != 1 || read(go_on_fd, &byte, 1) != 1) {
    _exit(125);
  }
}

}  // namespace

int main() {
  // The header point's write is the first; the walls' is the second.
  plan_fault({.which = file_op::write, .nth = 2, .before = pause_for_the_test});
  return run_program(faulty_map_file);
}
