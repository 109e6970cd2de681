// File access by handle for the map file: whole transfers at absolute positions.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens an existing regular file for reading and writing, bytes unchanged, never creating
// or truncating it. Returns -1 when it cannot be opened or is not a regular file. Opening a
// device can have effects of its own (a tape rewinds, a serial line raises its control
// lines), so the name is looked at first and anything else is refused unopened; the file
// opened must then still be the one looked at.
int map_file_open(const char* name);

// Waits until no other run of the program has the map locked, then locks it until it is
// closed. Other programs can still read and write it. On a file system that cannot lock,
// the run goes on unlocked; false only when locking failed for another reason.
bool map_file_lock(int file);

// Each returns false on failure. A read is continued until all `size` bytes have passed; one
// that meets the end of the file first fails.
bool map_file_size(int file, std::uint64_t& size);
bool map_file_read_at(int file, std::uint32_t pos, unsigned char* data, std::size_t size);
// Returns how many bytes were written: all `size` of them unless the write failed.
std::size_t map_file_write_at(int file, std::uint32_t pos, const unsigned char* data,
                              std::size_t size);
bool map_file_sync(int file);  // the written data is on the disk when this returns true
bool map_file_close(int file);
// The file position that no write of this process may pass: its file size limit.
std::uint64_t map_file_write_limit();

// The file operations that a run of the pass goes through once the map is open: the
// platform's own, or a test's stand-in that fails on cue.
struct map_file_ops {
  bool (*size)(int file, std::uint64_t& size);
  bool (*read_at)(int file, std::uint32_t pos, unsigned char* data, std::size_t size);
  std::size_t (*write_at)(int file, std::uint32_t pos, const unsigned char* data, std::size_t size);
  bool (*sync)(int file);
  bool (*close)(int file);
  std::uint64_t (*write_limit)();
};

inline constexpr map_file_ops platform_map_file{map_file_size,     map_file_read_at,
                                                map_file_write_at, map_file_sync,
                                                map_file_close,    map_file_write_limit};
