// Writes the example map: a square room of one sector and four walls, with one sprite in it;
// or, given offsets in map units, the room as a run with those offsets must leave it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/map_builder.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    (void)std::fputs("usage: make_sample_map OUTPUT.MAP [X-OFFSET Y-OFFSET]\n", stderr);
    return 2;
  }
  map_spec room = square_room();
  if (argc == 4) {
    room = shifted(room, static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10)),
                   static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10)));
  }
  return write_file(argv[1], build_map(room)) ? 0 : 1;
}
