// The test helpers that are the same on every platform.
#include <filesystem>

#include "tests/test_support.h"

void remove_temp_dir(const std::string& dir) {
  std::filesystem::remove_all(dir);
}

namespace {

std::int32_t add_wrapping(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

void shift(map_point& point, std::int32_t dx, std::int32_t dy) {
  point.x = add_wrapping(point.x, dx);
  point.y = add_wrapping(point.y, dy);
}

}  // namespace

map_spec patterned_room() {
  map_spec room = square_room();
  room.patterned = true;
  return room;
}

map_spec shifted(map_spec spec, std::int32_t dx, std::int32_t dy) {
  shift(spec.header_point, dx, dy);
  for (map_point& point : spec.walls) {
    shift(point, dx, dy);
  }
  for (map_point& point : spec.sprites) {
    shift(point, dx, dy);
  }
  return spec;
}
