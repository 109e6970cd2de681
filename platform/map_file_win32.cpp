// The map file on Windows: the name kept as UTF-8, a C runtime descriptor in binary mode,
// and its system handle for every read and write.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/device_names.h"
#include "platform/map_file.h"
#include "platform/map_stage.h"
#include "platform/utf16.h"

namespace {

bool is_utf8(std::string_view bytes) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

// The bytes of code page `page` as UTF-8.
std::string as_utf8(std::string_view bytes, UINT page) {
  const int size = static_cast<int>(bytes.size());
  const int wide_size = MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  (void)MultiByteToWideChar(page, 0, bytes.data(), size, wide.data(), wide_size);
  return utf8_of(wide);
}

bool names_a_file(const std::string& utf8) {
  return GetFileAttributesW(utf16_of(utf8).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// A name typed at the console comes as UTF-8; one saved by an editor in a script as UTF-8,
// or in the ANSI code page by an older one; one that the Command Prompt's echo pipes in, in
// the console's code page (the OEM one unless chcp changed it). Bytes that are not UTF-8 are
// read in the ANSI code page, or in the console's where only that reading names a file.
std::string name_in_open_form(std::string_view typed) {
  if (typed.empty() || is_utf8(typed)) {
    return std::string(typed);
  }
  std::string ansi = as_utf8(typed, CP_ACP);
  if (names_a_file(ansi)) {
    return ansi;
  }
  const UINT console = GetConsoleOutputCP();
  std::string in_console = as_utf8(typed, console != 0 ? console : GetOEMCP());
  return names_a_file(in_console) ? in_console : ansi;
}

std::string_view system_error_text(int code, std::span<char> storage) {
  std::array<wchar_t, 512> text{};
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, text.data(),
                                static_cast<DWORD>(text.size()), nullptr);
  // The system's texts end with a full stop and a line break; the reason is one line.
  while (length > 0 &&
         (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L'.')) {
    --length;
  }
  // A translated text may take more bytes than the storage holds: it is cut after a whole
  // character rather than lost.
  const auto convert = [&] {
    return WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(length), storage.data(),
                               static_cast<int>(storage.size()), nullptr, nullptr);
  };
  int size = length == 0 ? 0 : convert();
  while (size == 0 && length > 1 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    length -= IS_LOW_SURROGATE(text[length - 1]) ? 2 : 1;
    size = convert();
  }
  if (size > 0) {
    return {storage.data(), static_cast<std::size_t>(size)};
  }
  const int written = std::snprintf(storage.data(), storage.size(), "error %d", code);
  return {storage.data(), std::min(storage.size() - 1, static_cast<std::size_t>(written))};
}

std::string system_error_text(int code) {
  std::array<char, 1024> storage{};
  return std::string(system_error_text(code, storage));
}

bool backslash_separates_folders() {
  return true;
}

namespace {

file_status last_error() {
  return {file_fault::system, static_cast<int>(GetLastError())};
}

// The C runtime's calls set errno; their Windows code is kept, so that every cause reads
// alike. Some failures are the runtime's own, with errno alone: those get the Windows code
// of the same meaning.
file_status runtime_error() {
  const unsigned long code = _doserrno;
  if (code != 0) {
    return {file_fault::system, static_cast<int>(code)};
  }
  DWORD same = ERROR_GEN_FAILURE;
  switch (errno) {
    case EMFILE:
      same = ERROR_TOO_MANY_OPEN_FILES;
      break;
    case ENOSPC:
      same = ERROR_DISK_FULL;
      break;
    case EBADF:
      same = ERROR_INVALID_HANDLE;
      break;
    case EACCES:
      same = ERROR_ACCESS_DENIED;
      break;
    case ENOENT:
      same = ERROR_FILE_NOT_FOUND;
      break;
    case EINVAL:
      same = ERROR_INVALID_PARAMETER;
      break;
    default:
      break;
  }
  return {file_fault::system, static_cast<int>(same)};
}

// The name as Windows takes it, from the UTF-8 that the program keeps, in storage of its
// own; empty when the bytes are not UTF-8. No UTF-8 name takes more UTF-16 units than bytes.
struct wide_name_text {
  std::array<wchar_t, map_name_size> text{};
  bool empty() const { return text[0] == L'\0'; }
  const wchar_t* c_str() const { return text.data(); }
};

wide_name_text wide_name(const char* name) {
  wide_name_text wide;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.text.data(),
                          static_cast<int>(wide.text.size())) <= 1) {
    wide.text[0] = L'\0';
  }
  return wide;
}

// Opens the file for no access but a look at what it is, for a comparison or its type.
HANDLE look_at(const wchar_t* name) {
  return CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The system's handle behind a C runtime descriptor, which the runtime hands out as an
// integer.
HANDLE os_handle(int file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file));  // NOLINT(performance-no-int-to-ptr)
}

// The two ways to a file's identity: its 128-bit id with the volume's 64-bit serial, which
// stays unique on ReFS too, and the 64-bit index with the 32-bit serial of the older call,
// for a handle that cannot give the id.
enum identity_way : int { by_file_id = 1, by_file_index = 2 };

bool identity_of(HANDLE handle, identity_way way, file_identity& identity) {
  if (way == by_file_id) {
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) == 0) {
      return false;
    }
    std::uint64_t half[2] = {};
    static_assert(sizeof half == sizeof info.FileId.Identifier);
    std::memcpy(half, info.FileId.Identifier, sizeof half);
    identity = {info.VolumeSerialNumber, half[0], half[1], way};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) {
    return false;
  }
  identity = {info.dwVolumeSerialNumber,
              std::uint64_t{info.nFileIndexHigh} << 32U | info.nFileIndexLow, 0, way};
  return true;
}

// The identity of the file open as `handle`, the first way that gives one.
bool identity_of(HANDLE handle, file_identity& identity) {
  return identity_of(handle, by_file_id, identity) || identity_of(handle, by_file_index, identity);
}

// The same file: the same id on the same volume, found the same way for both. Wine's handle
// of a file that a Unix shell opened gives the id alone, with a volume serial of 0, where
// the id then has to do.
bool same_file(HANDLE a, HANDLE b) {
  for (const identity_way way : {by_file_id, by_file_index}) {
    file_identity first;
    file_identity second;
    if (identity_of(a, way, first) && identity_of(b, way, second)) {
      return first.index == second.index && first.index_high == second.index_high &&
             (first.volume == second.volume || first.volume == 0 || second.volume == 0);
    }
  }
  return false;
}

file_status map_file_open(const char* name, int& file) {
  if (names_a_device(name)) {
    return {file_fault::device, 0};
  }
  const wide_name_text wide = wide_name(name);
  if (wide.empty()) {
    return {file_fault::system, ERROR_INVALID_NAME};
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return last_error();
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return {file_fault::not_regular, 0};
  }
  // The type of what the name names, by a look that neither reads nor writes.
  const HANDLE looked = look_at(wide.c_str());
  if (looked == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  const DWORD type = GetFileType(looked);
  CloseHandle(looked);
  if (type != FILE_TYPE_DISK) {
    return {file_fault::not_regular, 0};
  }
  // Binary: every byte passes unchanged, 0x0A, 0x0D and 0x1A among them. The runtime shares
  // the file for reading and writing but not for deleting, so that no other program can
  // rename a file over the name while the run has it open.
  _doserrno = 0;
  int opened = _wopen(wide.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
  if (opened < 0) {
    return runtime_error();
  }
  struct _stat64 info {};
  if (GetFileType(os_handle(opened)) != FILE_TYPE_DISK || _fstat64(opened, &info) != 0 ||
      (info.st_mode & _S_IFMT) != _S_IFREG) {
    _close(opened);
    return {file_fault::not_regular, 0};
  }
  // A standard descriptor was closed when the program started: console text written to it
  // must never land in the map, so the map moves above the three. Each copy takes the
  // lowest free number, so at most three are made.
  int low[3];
  int lows = 0;
  while (opened >= 0 && opened <= 2) {
    low[lows++] = opened;
    opened = _dup(opened);
  }
  const file_status status = opened < 0 ? runtime_error() : file_ok;
  for (int i = 0; i < lows; ++i) {
    _close(low[i]);
  }
  if (status.ok()) {
    file = opened;
  }
  return status;
}

// Whether the standard stream `which` is the file `map`.
bool standard_stream_is(DWORD which, HANDLE map) {
  const HANDLE stream = GetStdHandle(which);
  return stream != nullptr && stream != INVALID_HANDLE_VALUE &&
         GetFileType(stream) == FILE_TYPE_DISK && same_file(map, stream);
}

}  // namespace

standard_streams standard_streams_named(const char* name) {
  if (names_a_device(name)) {
    return {};
  }
  const wide_name_text wide = wide_name(name);
  if (wide.empty()) {
    return {};
  }
  const HANDLE named = look_at(wide.c_str());
  if (named == INVALID_HANDLE_VALUE) {
    return {};
  }
  const standard_streams shared{standard_stream_is(STD_OUTPUT_HANDLE, named),
                                standard_stream_is(STD_ERROR_HANDLE, named)};
  CloseHandle(named);
  return shared;
}

namespace {

standard_streams map_file_shares_standard_streams(int file) {
  const HANDLE map = os_handle(file);
  return {standard_stream_is(STD_OUTPUT_HANDLE, map), standard_stream_is(STD_ERROR_HANDLE, map)};
}

file_status map_file_lock(int file, bool wait) {
  // Windows locks are mandatory: a lock on the map's bytes would stop other programs from
  // reading them. So the lock covers bytes from 2^32 on, where no data of a map lies.
  OVERLAPPED from{};
  from.OffsetHigh = 1;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(os_handle(file), flags, 0, MAXDWORD, MAXDWORD - 1, &from) != 0) {
    return file_ok;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION && !wait) {
    return {file_fault::busy, 0};
  }
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    return {file_fault::cannot_lock, static_cast<int>(error)};
  }
  return {file_fault::system, static_cast<int>(error)};
}

file_status map_file_identify(int file, file_identity& identity) {
  return identity_of(os_handle(file), identity) ? file_ok : last_error();
}

// NTFS gives a new file no number that a deleted one had, so nothing need be held.
void map_file_forget(file_identity& /*identity*/) {}

file_status map_file_still_named(const char* name, const file_identity& identity) {
  const HANDLE named = look_at(wide_name(name).c_str());
  if (named == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  file_identity now;
  const bool looked = identity_of(named, static_cast<identity_way>(identity.way), now);
  const file_status status = looked ? file_ok : last_error();
  CloseHandle(named);
  if (!status.ok()) {
    return status;
  }
  return now == identity ? file_ok : file_status{file_fault::replaced, 0};
}

file_status map_file_size(int file, std::uint64_t& size) {
  LARGE_INTEGER length{};
  if (GetFileSizeEx(os_handle(file), &length) == 0) {
    return last_error();
  }
  size = static_cast<std::uint64_t>(std::max<LONGLONG>(length.QuadPart, 0));
  return file_ok;
}

file_status map_file_reserve(int file, std::uint32_t /*pos*/, std::size_t /*size*/,
                             bool& promised) {
  // Nothing is reserved: a file that is not marked sparse has its clusters, and NTFS and
  // FAT overwrite them in place. A sparse file, or one on ReFS, which can share clusters
  // between files, may need new ones, so there the free space is looked at.
  const HANDLE handle = os_handle(file);
  BY_HANDLE_FILE_INFORMATION info{};
  std::array<wchar_t, MAX_PATH + 1> file_system{};
  promised = GetFileInformationByHandle(handle, &info) != 0 &&
             (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0 &&
             GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr,
                                           file_system.data(),
                                           static_cast<DWORD>(file_system.size())) != 0 &&
             std::wstring_view(file_system.data()) != L"ReFS";
  return file_ok;
}

void map_file_unreserve(int /*file*/, std::uint32_t /*pos*/, std::size_t /*size*/) {
  // Nothing was reserved.
}

file_status map_file_free_space(int file, file_room& room) {
  std::array<wchar_t, 1024> path{};
  std::array<wchar_t, 1024> volume{};
  const DWORD length = GetFinalPathNameByHandleW(os_handle(file), path.data(),
                                                 static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  if (length == 0 || length >= path.size() ||
      GetVolumePathNameW(path.data(), volume.data(), static_cast<DWORD>(volume.size())) == 0) {
    return last_error();
  }
  ULARGE_INTEGER available{};
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD clusters = 0;
  if (GetDiskFreeSpaceExW(volume.data(), &available, nullptr, nullptr) == 0 ||
      GetDiskFreeSpaceW(volume.data(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                        &clusters) == 0) {
    return last_error();
  }
  room.left = available.QuadPart;
  room.block_size = std::uint64_t{sectors_per_cluster} * bytes_per_sector;
  room.limit = room_limit::free_space;
  return file_ok;
}

// Repeats `transfer` (a ReadFile or a WriteFile of the bytes from `done` on, at their
// place in the file) until all have passed. `done` receives how many did, counting what a
// failed call says it moved; a transfer that moves nothing is `stalled`.
template <typename Transfer>
file_status transfer_all(std::uint32_t pos, std::size_t size, std::size_t& done, file_fault stalled,
                         Transfer transfer) {
  done = 0;
  while (done < size) {
    const std::uint64_t at = std::uint64_t{pos} + done;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at);
    place.OffsetHigh = static_cast<DWORD>(at >> 32U);
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1U << 30U));
    DWORD moved = 0;
    const bool ok = transfer(done, chunk, moved, place);
    done += std::min<std::size_t>(moved, chunk);
    if (!ok) {
      const DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? file_status{file_fault::ended, 0}
                                       : file_status{file_fault::system, static_cast<int>(error)};
    }
    if (moved == 0) {
      return {stalled, 0};
    }
  }
  return file_ok;
}

file_status map_file_read_at(int file, std::uint32_t pos, unsigned char* data, std::size_t size) {
  const HANDLE handle = os_handle(file);
  std::size_t done = 0;
  return transfer_all(pos, size, done, file_fault::ended,
                      [&](std::size_t from, DWORD chunk, DWORD& moved, OVERLAPPED& place) {
                        return ReadFile(handle, data + from, chunk, &moved, &place) != 0;
                      });
}

// Through WriteFile rather than the C runtime, which drops the count of a write that fails
// partway and gives a reason of its own rather than the system's.
file_status map_file_write_at(int file, std::uint32_t pos, const unsigned char* data,
                              std::size_t size, std::size_t& written) {
  const HANDLE handle = os_handle(file);
  return transfer_all(pos, size, written, file_fault::no_progress,
                      [&](std::size_t from, DWORD chunk, DWORD& moved, OVERLAPPED& place) {
                        return WriteFile(handle, data + from, chunk, &moved, &place) != 0;
                      });
}

file_status map_file_sync(int file) {
  return FlushFileBuffers(os_handle(file)) != 0 ? file_ok : last_error();
}

file_status map_file_close(int file) {
  _doserrno = 0;
  return _close(file) == 0 ? file_ok : runtime_error();
}

std::uint64_t map_file_write_limit() {
  // Windows sets no file size limit on a process.
  return std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

const map_file_ops platform_map_file{
    .open = map_file_open,
    .shares_standard_streams = map_file_shares_standard_streams,
    .lock = map_file_lock,
    .identify = map_file_identify,
    .forget = map_file_forget,
    .still_named = map_file_still_named,
    .size = map_file_size,
    .reserve = map_file_reserve,
    .unreserve = map_file_unreserve,
    .free_space = map_file_free_space,
    .read_at = map_file_read_at,
    .write_at = map_file_write_at,
    .sync = map_file_sync,
    .close = map_file_close,
    .write_limit = map_file_write_limit,
    .stage = stage_map,
    .swap_in = swap_in_stage,
    .drop_stage = drop_stage,
};
