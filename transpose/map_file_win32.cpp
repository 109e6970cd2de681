// Map file access on Windows through the C runtime's descriptors, in binary mode.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <string>

#include "transpose/map_file.h"

namespace {

// The name as Windows takes it, from the UTF-8 that the program keeps; empty when the bytes
// are not UTF-8.
std::wstring wide_name(const char* name) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (length <= 1) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), length) != length) {
    return {};
  }
  wide.pop_back();
  return wide;
}

// The system's handle behind a C runtime descriptor, which the runtime hands out as an
// integer.
HANDLE os_handle(int file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file));  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

int map_file_open(const char* name) {
  const std::wstring wide = wide_name(name);
  const DWORD attributes =
      wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return -1;
  }
  // Binary: every byte passes unchanged, 0x0A, 0x0D and 0x1A among them.
  int file = _wopen(wide.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
  if (file < 0) {
    return -1;
  }
  struct _stat64 info {};
  if (GetFileType(os_handle(file)) != FILE_TYPE_DISK || _fstat64(file, &info) != 0 ||
      (info.st_mode & _S_IFMT) != _S_IFREG) {
    _close(file);
    return -1;
  }
  // A standard descriptor was closed when the program started: console text written to it
  // must never land in the map, so the map moves above the three. Each copy takes the
  // lowest free number, so at most three are made.
  int low[3];
  int lows = 0;
  while (file >= 0 && file <= 2) {
    low[lows++] = file;
    file = _dup(file);
  }
  for (int i = 0; i < lows; ++i) {
    _close(low[i]);
  }
  return file < 0 ? -1 : file;
}

bool map_file_lock(int file) {
  // Windows locks are mandatory: a lock on the map's bytes would stop other programs from
  // reading them. So the lock covers bytes from 2^32 on, where no data of a map lies.
  OVERLAPPED from{};
  from.OffsetHigh = 1;
  if (LockFileEx(os_handle(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD - 1, &from) != 0) {
    return true;
  }
  const DWORD error = GetLastError();
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

bool map_file_size(int file, std::uint64_t& size) {
  const __int64 length = _filelengthi64(file);
  if (length < 0) {
    return false;
  }
  size = static_cast<std::uint64_t>(length);
  return true;
}

namespace {

// Repeats `transfer` of the bytes from `done` on until all have passed; a transfer that
// moves nothing is the end of the file or a full disk. Returns how many bytes passed.
template <typename Transfer>
std::size_t transfer_all(int file, std::uint32_t pos, std::size_t size, Transfer transfer) {
  if (_lseeki64(file, static_cast<__int64>(pos), SEEK_SET) < 0) {
    return 0;
  }
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const auto chunk = static_cast<unsigned int>(left < INT_MAX ? left : INT_MAX);
    const int n = transfer(done, chunk);
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

bool map_file_read_at(int file, std::uint32_t pos, unsigned char* data, std::size_t size) {
  return transfer_all(file, pos, size, [&](std::size_t done, unsigned int chunk) {
           return _read(file, data + done, chunk);
         }) == size;
}

std::size_t map_file_write_at(int file, std::uint32_t pos, const unsigned char* data,
                              std::size_t size) {
  return transfer_all(file, pos, size, [&](std::size_t done, unsigned int chunk) {
    return _write(file, data + done, chunk);
  });
}

bool map_file_sync(int file) {
  return _commit(file) == 0;
}

bool map_file_close(int file) {
  return _close(file) == 0;
}

std::uint64_t map_file_write_limit() {
  // Windows sets no file size limit on a process.
  return std::numeric_limits<std::uint64_t>::max();
}
