// Writes the example map: a square room of one sector and four walls, with one sprite in it.
#include <cstdio>

#include "tools/map_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: make_sample_map OUTPUT.MAP\n", stderr);
    return 2;
  }
  return write_file(argv[1], build_map(square_room())) ? 0 : 1;
}
