// The map file: the form its name is kept in, and every operation on it, each with its cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t map_name_size = 128;  // 127 bytes and the ending zero byte

// A typed name in the form that the open takes: the bytes as typed on POSIX; UTF-8 on
// Windows, where a name that is not UTF-8 is taken in the ANSI code page, or in the console's
// where only that reading names a file.
std::string name_in_open_form(std::string_view typed);

// Whether a backslash separates folders in a name, as on Windows, rather than being a byte
// like any other.
bool backslash_separates_folders();

// Why a file operation failed, where the system's own error code cannot say it.
enum class file_fault {
  none,
  system,        // `code` holds the system's error code: errno, or GetLastError's
  not_regular,   // a directory, device, FIFO or socket, refused without being opened
  replaced,      // the name came to name another file between the look and the open
  ended,         // the file ended before every byte asked for was read
  no_progress,   // a write moved no byte and the system gave no reason
  too_large,     // the writes would pass the process's file size limit
  busy,          // another program holds the lock, and the lock was not to wait
  cannot_lock,   // the file system cannot lock: `code` says why
  no_room,       // too little free space for the writes, where none could be reserved
  quota_unseen,  // a quota that may bound the room for writes cannot be looked at: `code` says why
  device,        // a name that the system keeps for a device, refused without being opened
  empty_name,    // no name was given
  cannot_stage,  // the file system cannot swap a copy in for the map: `code` says why
  changed,       // another program wrote the map during the run
};

// What bounds the room that writes to a file may take.
enum class room_limit {
  free_space,                    // the file system's free space
  subvolume_quota,               // the quota of the btrfs subvolume that holds the file
  subvolume_set_quota,           // the quota of a group of subvolumes that the file's belongs to
  possible_subvolume_set_quota,  // that of a group that the file's may belong to, as far as
                                 // this process may know
  owner_quota,                   // the quota of the file's owner
  group_quota,                   // the quota of the file's group
  project_quota,                 // the quota of the file's project
};

// The room that writes to a file may take, in bytes, what bounds it, and the file system's
// block size; and whether the file system's own records of the writes take their blocks from
// the same room (a btrfs of mixed block groups), and not from room of their own.
struct file_room {
  std::uint64_t left = 0;
  std::uint64_t block_size = 0;
  room_limit limit = room_limit::free_space;
  bool records_share_room = false;
};

// The outcome of one operation on the map file.
struct file_status {
  file_fault fault = file_fault::none;
  int code = 0;  // the system's error code when the fault is `system`

  bool ok() const { return fault == file_fault::none; }
};

inline constexpr file_status file_ok{};

// The system's own description of one of its error codes, in UTF-8.
std::string system_error_text(int code);
// The same in `storage`, without taking memory, for the reasons given once the map is open.
std::string_view system_error_text(int code, std::span<char> storage);

// Which of the run's standard output and standard error are the same file as the map.
struct standard_streams {
  bool output = false;
  bool error = false;
};

// Which of the run's standard output and error are the file that `name` names, looked at
// without opening it for reading or writing.
standard_streams standard_streams_named(const char* name);

// What tells a file from every other on the system: its file system or volume, and its
// number there, of up to 128 bits, with the way the system gave them, since only
// identities given the same way can be compared; and a handle that holds the file, where the
// system may give a deleted file's number to a new one, so that no new file can take it while
// the identity is kept.
struct file_identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t index_high = 0;
  int way = 0;
  int held = -1;

  // The same file, whatever holds it.
  bool operator==(const file_identity& other) const {
    return volume == other.volume && index == other.index && index_high == other.index_high &&
           way == other.way;
  }
};

struct map_stage;

// The file operations of a run, from the open to the close: the platform's own, or a
// test's stand-in that fails on cue.
struct map_file_ops {
  // Opens an existing regular file for reading and writing, bytes unchanged, never
  // creating or truncating it, into `file`. Opening a device can have effects of its own
  // (a tape rewinds, a serial line raises its control lines), so the name is looked at
  // first and anything else is refused unopened; the file opened must then still be the one
  // looked at.
  file_status (*open)(const char* name, int& file);
  // Whether the map is the same file as the run's own standard output or error.
  standard_streams (*shares_standard_streams)(int file);
  // Locks the map against other runs of the program until it is closed; other programs can
  // still read and write it. With `wait`, waits as long as another run holds it; without,
  // such a lock fails as `busy`. A file system that cannot lock fails as `cannot_lock`.
  file_status (*lock)(int file, bool wait);
  // The identity of the open `file`, which still_named can compare once it is closed: it
  // holds the file until forget, so that its number goes to no other meanwhile.
  file_status (*identify)(int file, file_identity& identity);
  // Lets go of what identify holds; an identity that holds nothing is left as it is.
  void (*forget)(file_identity& identity);
  // Whether `name` still names the file of `identity`, or `replaced` where it names another.
  file_status (*still_named)(const char* name, const file_identity& identity);
  file_status (*size)(int file, std::uint64_t& size);
  // Gives the bytes from `pos` on disk space of their own, changing neither the length nor
  // any byte, so that no write to them can fail for lack of space. `promised` tells whether
  // it did: not where the file system cannot reserve, nor where an overwrite takes new
  // blocks all the same (a copy-on-write file system, extents shared with another file).
  file_status (*reserve)(int file, std::uint32_t pos, std::size_t size, bool& promised);
  // Gives back what reserve took for these bytes where they are still unwritten: the holes
  // that were there before are holes again. Changes no byte; does what it can.
  void (*unreserve)(int file, std::uint32_t pos, std::size_t size);
  // The room that writes to the file may take: the least of the space free for this process
  // on its file system and of what every quota that applies to it has left. Fails as
  // `quota_unseen` where a quota may apply and cannot be looked at.
  file_status (*free_space)(int file, file_room& room);
  // Continued until all `size` bytes have passed; meeting the end of the file first fails.
  file_status (*read_at)(int file, std::uint32_t pos, unsigned char* data, std::size_t size);
  // `written` receives how many bytes went out: all `size` of them unless it failed, and
  // where it failed, how many the system said went out before the failure, which does not
  // promise that no other byte changed.
  file_status (*write_at)(int file, std::uint32_t pos, const unsigned char* data, std::size_t size,
                          std::size_t& written);
  file_status (*sync)(int file);  // the written data is on the disk once this succeeds
  // The handle is released whatever the outcome.
  file_status (*close)(int file);
  // The file position that no write of this process may pass: its file size limit.
  std::uint64_t (*write_limit)();
  // A copy of the map to shift and then swap in whole, as platform/map_stage.h has it; null
  // where the map is only ever shifted in place.
  file_status (*stage)(int file, const char* name, map_stage& stage);
  file_status (*swap_in)(int file, map_stage& stage);
  void (*drop_stage)(map_stage& stage);
};

extern const map_file_ops platform_map_file;
