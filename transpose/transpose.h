// The in-place transposition pass over an open .MAP file.
#pragma once

#include <cstdint>

#include "platform/map_file.h"
#include "transpose/map_format.h"

enum class transpose_status {
  done,          // every point shifted and the file flushed to disk
  damaged,       // the counts do not fit the file; not one byte was written
  read_failed,   // reading the file or its size failed
  write_failed,  // a write or the flush failed, or a write would pass the file size limit
};

struct transpose_result {
  transpose_status status;
  bool written;       // some byte of the file may have changed
  map_counts counts;  // as read from the file when the status is done, else all zero
  file_status cause;  // what the failed operation answered, when a read or write failed
};

// Adds x_trans to every X and y_trans to every Y of the header point, the wall records and
// the sprite records, each modulo 2^32. The counts are checked against the file's length,
// and the last write against the file size limit, before anything is written. The file is left
// open; `io` does every access to it.
transpose_result transpose_map(int file1, std::int32_t x_trans, std::int32_t y_trans,
                               const map_file_ops& io = platform_map_file);
