// Where the points and counts of a .MAP file lie; everything else in the file is left alone.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t header_point_pos = 4;
inline constexpr std::uint32_t sector_count_pos = 20;
inline constexpr std::uint32_t sector_record_size = 40;
inline constexpr std::uint32_t wall_record_size = 32;
inline constexpr std::uint32_t sprite_record_size = 44;
inline constexpr std::uint32_t count_size = 2;
inline constexpr std::uint32_t point_size = 8;  // X then Y, each a little-endian int32

struct map_counts {
  std::int16_t numsectors;
  std::int16_t numwalls;
  std::int16_t numsprites;
};

// A 32-bit number of the file, little-endian, as its unsigned bits.
inline std::uint32_t load_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8U |
         static_cast<std::uint32_t>(p[2]) << 16U | static_cast<std::uint32_t>(p[3]) << 24U;
}
