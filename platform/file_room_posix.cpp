// Disk space for writes where the system tells the free space alone, and nothing is reserved.
// A quota is met by the writes themselves.
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/file_room.h"

file_status room_for_writes(int file, file_room& room) {
  struct statvfs info {};
  if (fstatvfs(file, &info) != 0) {
    return {file_fault::system, errno};
  }
  room.left = std::uint64_t{info.f_bavail} * info.f_frsize;
  room.block_size = info.f_frsize;
  room.limit = room_limit::free_space;
  room.records_share_room = false;
  return file_ok;
}

// posix_fallocate would lengthen the file, or write zeros where the system cannot reserve;
// the free space is looked at instead.
file_status reserve_room(int /*file*/, std::uint32_t /*pos*/, std::size_t /*size*/,
                         bool& promised) {
  promised = false;
  return file_ok;
}

// Nothing was reserved.
void give_back_room(int /*file*/, std::uint32_t /*pos*/, std::size_t /*size*/) {}

bool copies_every_write(int /*file*/) {
  return false;
}
