// The pass through a shifted copy of the map that then takes its place whole.
#pragma once

#include <cstdint>
#include <span>

#include "platform/map_file.h"
#include "transpose/transpose.h"

// Shifts the map open as `file1` through a copy staged in the folder of `name`, which is
// flushed and then put in the map's place, where `io` can stage one; elsewhere, or where the
// copy is refused, in place as transpose_map does. Through a copy, a full disk, a quota or a
// failed write meets the copy alone and nothing is put back: the map is as it was, and
// `written` is false. So is it where another program wrote the map during the run, which an
// exchange then refuses, and where a clone back failed and the map was put back; `written`
// stays true only where that failed too and the map's bytes are not as they were, with
// `shifted_whole` set where they are the copy's.
transpose_result transpose_staged(int file1, const char* name, std::int32_t x_trans,
                                  std::int32_t y_trans, const map_file_ops& io,
                                  std::span<unsigned char> buffer);
