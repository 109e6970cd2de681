// Disk space for the writes to an open file: the room look, the reservation and its give-back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/map_file.h"

// Fills `room` for the open `file`, without taking memory. Fails where the free space cannot
// be looked at, or as `quota_unseen` where a quota that may apply cannot.
file_status room_for_writes(int file, file_room& room);
// map_file_ops::reserve and map_file_ops::unreserve, as the platform does them.
file_status reserve_room(int file, std::uint32_t pos, std::size_t size, bool& promised);
void give_back_room(int file, std::uint32_t pos, std::size_t size);
// Whether the file system of `file` writes every overwrite to new blocks.
bool copies_every_write(int file);
