// The room that writes to an open file may take, under its file system's free space and every
// quota that applies to it.
#pragma once

#include "platform/map_file.h"

// Fills `room` for the open `file`, without taking memory. Fails only where the free space
// cannot be looked at; a quota that cannot be looked at is left out.
file_status room_for_writes(int file, file_room& room);
