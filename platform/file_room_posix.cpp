// The room for writes where the system tells the free space alone: a quota is met by the
// writes themselves.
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
  return file_ok;
}
