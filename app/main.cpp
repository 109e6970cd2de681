// Entry point of maptranspose; command-line arguments are ignored.
#include "app/dialogue.h"
#include "platform/map_file.h"

int main() {
  return run_program(platform_map_file);
}
