// The .MAP image builder.
#include "tools/map_builder.h"

#include <fstream>
#include <iterator>

#include "transpose/map_format.h"

namespace {

// Builds map images in memory from a map_spec and moves them to and from files. build_map sizes
// the image, fills it, then lays the header point, the counts and the record points over the
// filling; each array's position follows from the end of the one before. shifted works on the
// spec, not on bytes, so it gives an expected result without using the pass.
void put_point(std::vector<unsigned char>& image, std::size_t pos, map_point point) {
  put_u32(image, pos, static_cast<std::uint32_t>(point.x));
  put_u32(image, pos + 4, static_cast<std::uint32_t>(point.y));
}

// Places the point that opens each record, and the array's count before it; returns where
// the array ends.
std::size_t put_records(std::vector<unsigned char>& image, std::size_t pos,
                        const std::vector<map_point>& points, std::size_t record_size) {
  put_u16(image, pos, static_cast<std::uint16_t>(points.size()));
  pos += count_size;
  for (const map_point point : points) {
    put_point(image, pos, point);
    // Only the point's 8 bytes are written; the rest of the record keeps the filling.
    pos += record_size;
  }
  return pos;
}

}  // namespace

// Stores the low byte first: 0x0BE8 becomes E8 0B. at() throws if the position lies outside the
// image.
void put_u16(std::vector<unsigned char>& image, std::size_t pos, std::uint16_t value) {
  image.at(pos) = static_cast<unsigned char>(value);
  image.at(pos + 1) = static_cast<unsigned char>(value >> 8U);
}

void put_u32(std::vector<unsigned char>& image, std::size_t pos, std::uint32_t value) {
  put_u16(image, pos, static_cast<std::uint16_t>(value));
  put_u16(image, pos + 2, static_cast<std::uint16_t>(value >> 16U));
}

std::vector<unsigned char> build_map(const map_spec& spec) {
  const std::size_t size =
      sector_count_pos + 3 * count_size + std::size_t{sector_record_size} * spec.numsectors +
      std::size_t{wall_record_size} * spec.walls.size() +
      std::size_t{sprite_record_size} * spec.sprites.size() + spec.trailing_bytes;
  std::vector<unsigned char> image(size);
  if (spec.patterned) {
    for (std::size_t i = 0; i < size; ++i) {
      // 151 is odd, so any 256 bytes in a row differ: 7, 158, 53 and so on.
      image[i] = static_cast<unsigned char>(i * 151 + 7);
    }
  }
  put_point(image, header_point_pos, spec.header_point);
  put_u16(image, sector_count_pos, spec.numsectors);
  const std::size_t walls_pos =
      sector_count_pos + count_size + std::size_t{sector_record_size} * spec.numsectors;
  const std::size_t sprites_pos = put_records(image, walls_pos, spec.walls, wall_record_size);
  put_records(image, sprites_pos, spec.sprites, sprite_record_size);
  return image;
}

map_spec square_room() {
  map_spec room;
  room.header_point = {2048, 2048};
  room.numsectors = 1;
  room.walls = {{0, 0}, {4096, 0}, {4096, 4096}, {0, 4096}};
  room.sprites = {{2048, 2048}};
  room.patterned = false;
  return room;
}

bool write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so a late write error still shows in the result.
  out.close();
  return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty vector.
std::vector<unsigned char> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// Unsigned addition wraps modulo 2^32, where signed overflow would be undefined: INT_MAX + 1 gives
// INT_MIN.
std::int32_t add_wrapping(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

void shift(map_point& point, std::int32_t dx, std::int32_t dy) {
  point.x = add_wrapping(point.x, dx);
  point.y = add_wrapping(point.y, dy);
}

}  // namespace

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
