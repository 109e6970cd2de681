// File access by handle for the map file: whole transfers at absolute positions.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens an existing regular file for reading and writing, bytes unchanged, never creating
// or truncating it. Returns -1 when it cannot be opened or is not a regular file.
int map_file_open(const char* name);

// Each returns false on failure. A read or write is continued until all `size` bytes have
// passed; a read that meets the end of the file first fails.
bool map_file_size(int file, std::uint64_t& size);
bool map_file_read_at(int file, std::uint32_t pos, unsigned char* data, std::size_t size);
bool map_file_write_at(int file, std::uint32_t pos, const unsigned char* data, std::size_t size);
bool map_file_sync(int file);  // the written data is on the disk when this returns true
bool map_file_close(int file);

// The file operations that a run of the pass goes through once the map is open: the
// platform's own, or a test's stand-in that fails on cue.
struct map_file_ops {
  bool (*size)(int file, std::uint64_t& size);
  bool (*read_at)(int file, std::uint32_t pos, unsigned char* data, std::size_t size);
  bool (*write_at)(int file, std::uint32_t pos, const unsigned char* data, std::size_t size);
  bool (*sync)(int file);
  bool (*close)(int file);
};

inline constexpr map_file_ops platform_map_file{map_file_size, map_file_read_at, map_file_write_at,
                                                map_file_sync, map_file_close};
