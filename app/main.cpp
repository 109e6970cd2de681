// Entry point of maptranspose; command-line arguments are ignored.
#include "app/dialogue.h"

int main() {
  return run_program(platform_map_file);
}
