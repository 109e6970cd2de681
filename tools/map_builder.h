// Builds .MAP file images of any shape, for the tests, the benchmark and the example map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct map_point {
  std::int32_t x;
  std::int32_t y;
};

struct map_spec {
  map_point header_point{};
  std::uint16_t numsectors = 0;
  std::vector<map_point> walls;
  std::vector<map_point> sprites;
  std::size_t trailing_bytes = 0;  // after the last sprite record
  // Bytes that are not points or counts get a value that changes with their position, so
  // that a stray write shows; otherwise they are zero.
  bool patterned = true;
};

std::vector<unsigned char> build_map(const map_spec& spec);

// The example map: a square room of one sector and four walls, with one sprite in its middle.
map_spec square_room();

// The same map with every point moved by (dx, dy), each sum wrapping modulo 2^32: what a
// transposition must turn the map into.
map_spec shifted(map_spec spec, std::int32_t dx, std::int32_t dy);

void put_u16(std::vector<unsigned char>& image, std::size_t pos, std::uint16_t value);
void put_u32(std::vector<unsigned char>& image, std::size_t pos, std::uint32_t value);

bool write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> read_file(const std::filesystem::path& path);
