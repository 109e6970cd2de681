// The test helpers that are the same on every platform.
#include <filesystem>

#include "tests/test_support.h"

void remove_temp_dir(const std::string& dir) {
  std::filesystem::remove_all(dir);
}

map_spec patterned_room() {
  map_spec room = square_room();
  room.patterned = true;
  return room;
}
