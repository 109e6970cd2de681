// End-to-end runs of the built program through pipes: its whole input given at once, or
// answers given as the run asks, beside other runs of it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/map_file.h"
#include "tests/test_support.h"
#include "tools/map_builder.h"

#ifdef MAPTRANSPOSE_HAVE_INOTIFY
#include <sys/inotify.h>
#endif

namespace {

const std::string question =
    "Any damage caused to your .MAP files by this programs is entirely\n"
    "your responsibility. Always make backups first.\n"
    "YOU USE THIS PROGRAM AT YOUR OWN RISK!\n\n"
    "Are you sure you want to continue [Y/N]?";
const std::string to_units = question +
                             "\n\nEnter full filename of .MAP file: "
                             "Use 1024x1024 transposition units (ie 1=1024) [Y/N]?";
const std::string to_open = to_units + "\nEnter X transposition: \nEnter Y transposition: ";
const std::string open_failed = to_open + "\nError! Could not open map file.\n";
const std::string input_ended = "\nError! Input ended before an answer was given.\n";
const std::string missing_offset = to_open + "\nError! Missing or invalid transposition.\n";
const std::string room_report = to_open + "Transposed file with 1 sectors, 4 walls & 1 sprites";

// The map every run is offered, under the name room.map.
const map_spec room = patterned_room();

class pipe_run : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_TRUE(write_file(dir_ + "/room.map", build_map(room)));
  }
  void TearDown() override { remove_temp_dir(dir_); }

  // Runs the tool and checks what every run must hold: the exact output, the status, the
  // reasons on standard error, and no file created or removed.
  void expect_run(const std::string& input, const std::string& out, int status,
                  run_setup setup = {}, const std::string& err = "") {
    const std::set<std::string> files = files_here();
    const run_result result = run_tool(input, dir_, setup);
    EXPECT_EQ(result.out, console_text(out));
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.err, console_text(err));
    EXPECT_EQ(files_here(), files);
  }

  std::set<std::string> files_here() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::vector<unsigned char> room_file() const { return read_file(dir_ + "/room.map"); }

  std::string dir_;
};

// The system's own words for a name that names nothing, and for one that cannot name a
// file: on POSIX any bytes but the zero byte can.
#ifdef _WIN32
const std::string no_such_file = system_error_text(ERROR_FILE_NOT_FOUND);
const std::string invalid_name = system_error_text(ERROR_INVALID_NAME);
#else
const std::string no_such_file = system_error_text(ENOENT);
const std::string& invalid_name = no_such_file;
#endif

// The reason line for the map named `name`.
std::string reason(const std::string& name, const std::string& why) {
  return "maptranspose: " + name + ": " + why + "\n";
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

struct run_case {
  const char* name;
  std::string input;
  std::string out;
  int status;
  std::string err = {};  // the one reason, where the run gives one
};

TEST_F(pipe_run, every_end_that_leaves_the_map_untouched) {
  const std::string too_long(128, 'r');
  // A name cut to 127 characters must not be what gets opened.
  ASSERT_TRUE(write_file(dir_ + "/" + too_long.substr(0, 127), build_map(room)));
  const run_case cases[] = {
      {"declined", "n", question, 0},
      {"declined after ignored keys", "q 1\x1b\x03\r\nN", question, 0},
      {"no input at all", "", question + input_ended, 2,
       "maptranspose: the input ended at the confirmation question\n"},
      {"input ends at the units question", "y\nroom.map\n", to_units + input_ended, 2,
       "maptranspose: the input ended at the units question\n"},
      {"input ends before the name", "y\n \n", to_units + input_ended, 2,
       "maptranspose: the input ended at the file name\n"},
      {"no such file", "y\nnowhere.map\nn\n1\n2\n", open_failed, 1,
       reason("nowhere.map", no_such_file)},
      {"no extension added", "y\nroom\nn\n1\n2\n", open_failed, 1, reason("room", no_such_file)},
      {"a directory", "y\n.\nn\n1\n2\n", open_failed, 1, reason(".", "not a regular file")},
#ifdef _WIN32
      // Names kept for devices, with an extension, in another case, and in the device
      // namespaces: refused by their name, before anything opens them.
      {"a device", "y\nNUL\nn\n1\n2\n", open_failed, 1,
       reason("NUL", "a device, not a regular file")},
      {"a serial port with an extension", "y\ncom1.map\nn\n1\n2\n", open_failed, 1,
       reason("com1.map", "a device, not a regular file")},
      {"a printer port in a folder", "y\nsub\\Lpt2.txt\nn\n1\n2\n", open_failed, 1,
       reason("sub\\Lpt2.txt", "a device, not a regular file")},
      {"the device namespace", "y\n\\\\.\\C:\nn\n1\n2\n", open_failed, 1,
       reason("\\\\.\\C:", "a device, not a regular file")},
      // With a colon, as the system's own texts name them, and by the system's own name.
      {"a serial port with a colon", "y\nCOM1:\nn\n1\n2\n", open_failed, 1,
       reason("COM1:", "a device, not a regular file")},
      {"the console's input with a colon", "y\nCONIN$:\nn\n1\n2\n", open_failed, 1,
       reason("CONIN$:", "a device, not a regular file")},
      {"a serial port by the system's own name", "y\n\\\\?\\GLOBALROOT\\Device\\Serial0\nn\n1\n2\n",
       open_failed, 1,
       reason("\\\\?\\GLOBALROOT\\Device\\Serial0", "a device, not a regular file")},
      {"an empty quoted name", "y\n\"\"\nn\n1\n2\n", open_failed, 1,
       "maptranspose: the name is empty\n"},
#else
      {"a device", "y\n/dev/null\nn\n1\n2\n", open_failed, 1,
       reason("/dev/null", "not a regular file")},
#endif
      {"a name over 127 characters", "y\n" + too_long + "\nn\n1\n2\n", open_failed, 1,
       reason(too_long, "name longer than 127 bytes")},
      {"a name over 255 characters", "y\n" + too_long + too_long + "\nn\n1\n2\n", open_failed, 1,
       reason((too_long + too_long).substr(0, 255) + "...", "name longer than 127 bytes")},
      {"a name over 255 bytes, cut at a whole character",
       "y\n" + repeated("\xC3\xA9", 150) + "\nn\n1\n2\n", open_failed, 1,
       reason(repeated("\xC3\xA9", 127) + "...", "name longer than 127 bytes")},
      {"127 controls in the name, each shown, and the whole reason",
       "y\n" + std::string(127, '\x01') + "\nn\n1\n2\n", open_failed, 1,
       reason(repeated("\\x01", 127), invalid_name)},
      {"a zero byte in the name", std::string("y\nroom\0.map\nn\n1\n2\n", 18), open_failed, 1,
       reason("room\\x00.map", "name holds a zero byte")},
      {"control characters in the name are shown escaped", "y\n\x1b]2;x\a\x7f.map\nn\n1\n2\n",
       open_failed, 1, reason("\\x1B]2;x\\x07\\x7F.map", invalid_name)},
      // A right-to-left override would turn the rest of the reason around.
      {"format characters in the name are shown escaped", "y\na\xe2\x80\xaepam.txt\nn\n1\n2\n",
       open_failed, 1, reason("a\\xE2\\x80\\xAEpam.txt", no_such_file)},
      {"letters for X", "y\nroom.map\nn\nabc\n2\n", missing_offset, 2,
       reason("X offset", "\"abc\" is not a number")},
      {"the rest of a name with a blank for X", "y\nMy Level.map\nn\n1\n2\n", missing_offset, 2,
       reason("X offset", "\"Level.map\" is not a number")},
      {"controls for Y, shown escaped", "y\nroom.map\nn\n1 \x1b[2J\n", missing_offset, 2,
       reason("Y offset", "\"\\x1B[2J\" is not a number")},
      {"input ends at X", "y\nroom.map\nn\n", missing_offset, 2,
       "maptranspose: the input ended at the X offset\n"},
      {"input ends at Y", "y\nroom.map\nn\n5\n", missing_offset, 2,
       "maptranspose: the input ended at the Y offset\n"},
      {"a sign alone for Y", "y\nroom.map\ny\n5 -\n", missing_offset, 2,
       reason("Y offset", "\"-\" is not a number")},
  };
  const std::vector<unsigned char> before = room_file();
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_run(c.input, c.out, c.status, {}, c.err);
    EXPECT_TRUE(same_bytes(room_file(), before));
  }
}

#ifndef _WIN32
// Opening a device or a FIFO can have effects of its own, so it is refused unopened: the
// kernel reports no open of it.
TEST_F(pipe_run, a_fifo_is_refused_without_being_opened) {
  const std::string fifo = dir_ + "/pipe.map";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#ifdef MAPTRANSPOSE_HAVE_INOTIFY
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_NE(watch, -1);
  ASSERT_NE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), -1);
#endif
  expect_run("y\npipe.map\nn\n1\n2\n", open_failed, 1, {},
             reason("pipe.map", "not a regular file"));
#ifdef MAPTRANSPOSE_HAVE_INOTIFY
  alignas(inotify_event) char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened";
  close(watch);
#else
  GTEST_SKIP() << "the FIFO was refused; whether it was opened shows only through inotify, "
                  "which this system lacks";
#endif
}

#endif

TEST_F(pipe_run, a_damaged_map_is_refused_unchanged) {
  std::vector<unsigned char> damaged = build_map(room);
  damaged.pop_back();
  ASSERT_TRUE(write_file(dir_ + "/room.map", damaged));
  expect_run("y\nroom.map\nn\n5\n-3\n",
             to_open + "\nError! Map file is damaged or truncated; it was not changed.\n", 3, {},
             reason("room.map",
                    "the sprite count at byte 192 is 1, so its records end at byte "
                    "238, past the end of the file, which is 237 bytes long"));
  EXPECT_TRUE(same_bytes(room_file(), damaged));
}

struct shift_case {
  const char* name;
  std::string input;
  std::int32_t dx;
  std::int32_t dy;
};

TEST_F(pipe_run, completed_runs_shift_the_map_and_report_its_counts) {
  const shift_case cases[] = {
      {"plain units", "y\nroom.map\nn\n5\n-3\n", 5, -3},
      {"units of 1024, typed ahead on the name's line", "y\nroom.map 2 -1\ny\n", 2048, -1024},
      {"a scaled offset that wraps", "y\nroom.map\ny\n2097152\n0\n", INT_MIN, 0},
      {"08 gives Y from the same line", "Y\n\n  room.map\nN\n08\n", 0, 8},
      {"ignored keys at the units question", "y\nroom.map\nq\x03 n\n0x10 -010", 16, -8},
      {"both offsets zero", "y\nroom.map\nn\n0 0\n", 0, 0},
      {"CR LF lines", "y\r\nroom.map\r\nn\r\n5\r\n-3\r\n", 5, -3},
  };
  for (const shift_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file(dir_ + "/room.map", build_map(room)));
    expect_run(c.input, room_report, 0);
    EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, c.dx, c.dy))));
  }
}

#ifndef _WIN32
TEST_F(pipe_run, a_map_that_reaches_past_the_file_size_limit_is_not_begun) {
  // Writes at byte 100 and past would fail; the walls run from byte 64 to 192. SIGXFSZ is
  // at its default, so a write past the limit would end the run.
  const std::vector<unsigned char> before = room_file();
  expect_run("y\nroom.map\nn\n5\n-3\n",
             to_open + "\nError! Could not write map file; it was not changed.\n", 4,
             {.max_file_size = 100},
             reason("room.map",
                    "could not write: the writes would reach byte 238, past the "
                    "file size limit"));
  EXPECT_TRUE(same_bytes(room_file(), before));
}

// The length of the file at `path` and the disk space it takes, in bytes; zeros where it
// cannot be looked at.
struct file_extent {
  std::uint64_t length = 0;
  std::uint64_t allocated = 0;
};

file_extent extent_of(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return {};
  }
  return {static_cast<std::uint64_t>(info.st_size),
          static_cast<std::uint64_t>(info.st_blocks) * 512};
}

// The `size` bytes of the file at `path` from `pos` on, fewer where it ends first.
std::vector<unsigned char> read_part(const std::string& path, std::uint64_t pos, std::size_t size) {
  std::vector<unsigned char> data(size);
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = file == -1 ? -1 : pread(file, data.data(), size, static_cast<off_t>(pos));
  data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (file != -1) {
    close(file);
  }
  return data;
}

// Maps with a hole past their records, so that they are long but take no room: one over 4 GB
// by less than its own records, which a length cut to 32 bits would make a damaged map, and
// one of 5 GB. The records stay where 32-bit positions reach them; a 32-bit off_t alone would
// refuse both maps.
TEST_F(pipe_run, a_map_over_4_gb_shifts_and_keeps_its_hole) {
  const std::vector<unsigned char> image = build_map(room);
  const std::uint64_t lengths[] = {(std::uint64_t{1} << 32U) + 64, std::uint64_t{5} << 30U};
  const std::uint64_t most_allocated = 1U << 20U;
  const std::string path = dir_ + "/room.map";
  for (const std::uint64_t length : lengths) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    ASSERT_TRUE(write_file(path, image));
    if (truncate(path.c_str(), static_cast<off_t>(length)) != 0 && errno == EFBIG) {
      GTEST_SKIP() << "the temporary folder's file system holds no file of " << length << " bytes";
    }
    const file_extent before = extent_of(path);
    ASSERT_EQ(before.length, length);
    if (before.allocated > most_allocated) {
      GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    }
    expect_run("y\nroom.map\nn\n5\n-3\n", room_report, 0);
    EXPECT_TRUE(same_bytes(read_part(path, 0, image.size()), build_map(shifted(room, 5, -3))));
    const file_extent after = extent_of(path);
    EXPECT_EQ(after.length, length);
    EXPECT_LE(after.allocated, most_allocated) << "the hole was filled in";
    const std::size_t tail = 4096;
    EXPECT_TRUE(same_bytes(read_part(path, length - tail, tail), std::vector<unsigned char>(tail)));
  }
}

#endif

// The file that a name entry typed as `typed` must open: the bytes as typed on POSIX; on
// Windows the UTF-8 of `typed`, or `windows_utf8` when the typed bytes are in a code page.
std::filesystem::path file_named(const std::string& typed, const std::string& windows_utf8) {
#ifdef _WIN32
  const std::string& utf8 = windows_utf8.empty() ? typed : windows_utf8;
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  (void)windows_utf8;
  return typed;
#endif
}

TEST_F(pipe_run, names_beyond_ascii_open_the_file_they_name) {
  const std::pair<std::string, std::string> names[] = {
      {"caf\xC3\xA9.map", ""},
      {"na\xEFve.map", "na\xC3\xAFve.map"},
      // In cp1252 a name that is not there; in the console's cp437 or cp850, as cmd's echo
      // gives it, one that is.
      {"caf\x82.map", "caf\xC3\xA9.map"},
      {"\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.map", ""},
  };
  for (const auto& [typed, windows_utf8] : names) {
    SCOPED_TRACE(typed);
    const std::filesystem::path file =
        std::filesystem::path(dir_) / file_named(typed, windows_utf8);
    ASSERT_TRUE(write_file(file, build_map(room)));
    expect_run("y\n" + typed + "\nn\n5\n-3\n", room_report, 0);
    EXPECT_TRUE(same_bytes(read_file(file), build_map(shifted(room, 5, -3))));
  }
}

// A name with blanks, quoted as a shell completes it or as a terminal or the Windows console
// pastes a file dragged into it.
TEST_F(pipe_run, a_quoted_name_with_blanks_opens_the_map) {
  const std::filesystem::path folder = std::filesystem::path(dir_) / "My Maps";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::filesystem::path map = folder / "My Level.map";
#ifdef _WIN32
  const char* const typed[] = {"\"My Maps\\My Level.map\"", "\"My Maps/My Level.map\""};
#else
  const char* const typed[] = {"'My Maps/My Level.map'", "My\\ Maps/My\\ Level.map",
                               "\"My Maps\"/My' Level'.map"};
#endif
  for (const char* name : typed) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file(map, build_map(room)));
    expect_run(std::string("y\n") + name + "\nn\n1\n2\n", room_report, 0);
    EXPECT_TRUE(same_bytes(read_file(map), build_map(shifted(room, 1, 2))));
  }
}

// A quote that no later quote on its line closes is a byte of the name, so a name with an
// apostrophe is typed as it is, the offsets after it on its line; quoted, it opens too.
TEST_F(pipe_run, a_name_with_an_apostrophe_opens_as_typed) {
  const std::string map = dir_ + "/it's.map";
#ifdef _WIN32
  const char* const typed[] = {"it's.map 5 -3\nn\n", "\"it's.map\" 5 -3\nn\n"};
#else
  const char* const typed[] = {"it's.map 5 -3\nn\n", "\"it's.map\"\nn\n5\n-3\n",
                               "'it'\\''s.map'\nn\n5\n-3\n", "it\\'s.map\nn\n5\n-3\n"};
#endif
  for (const char* lines : typed) {
    SCOPED_TRACE(lines);
    ASSERT_TRUE(write_file(map, build_map(room)));
    expect_run(std::string("y\n") + lines, room_report, 0);
    EXPECT_TRUE(same_bytes(read_file(map), build_map(shifted(room, 5, -3))));
  }
}

// A line is taken whole however long it is: the offsets after the name on its line are
// read from it and nothing of it reaches the units question, and a quote is closed by one at
// its far end. Each length is the line's before its line feed.
TEST_F(pipe_run, a_line_of_any_length_is_read_whole) {
  const std::filesystem::path quoted = std::filesystem::path(dir_) / "My Level.map";
  for (const std::size_t length : {4095U, 4096U, 4097U, 1U << 20U}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(write_file(dir_ + "/room.map", build_map(room)));
    const std::string offsets_after = "room.map" + std::string(length - 11, ' ') + "1 2\n";
    expect_run("y\n" + offsets_after + "y\n3\n4\n", room_report, 0);
    EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 1024, 2048))));
    ASSERT_TRUE(write_file(quoted, build_map(room)));
    const std::string quote_at_the_end = std::string(length - 14, ' ') + "\"My Level.map\"\n";
    expect_run("y\n" + quote_at_the_end + "n\n1\n2\n", room_report, 0);
    EXPECT_TRUE(same_bytes(read_file(quoted), build_map(shifted(room, 1, 2))));
  }
}

// A CR is a byte of the name inside quotes and after a backslash, as shells read it; only
// one right before the line feed is dropped.
TEST_F(pipe_run, a_cr_in_a_quoted_or_escaped_name_is_a_byte_of_it) {
#ifdef _WIN32
  GTEST_SKIP() << "no Windows name holds a CR";
#else
  const std::string map = dir_ + "/a\rb";
  for (const char* typed : {"'a\rb'\r\n", "\"a\rb\"\n", "a\\\rb\n"}) {
    SCOPED_TRACE(testing::PrintToString(typed));
    ASSERT_TRUE(write_file(map, build_map(room)));
    expect_run(std::string("y\n") + typed + "n\n5\n-3\n", room_report, 0);
    EXPECT_TRUE(same_bytes(read_file(map), build_map(shifted(room, 5, -3))));
  }
#endif
}

// Coordinates wrap modulo 2^32, so the opposite offsets undo a run to the byte, even where
// the shift wrapped.
TEST_F(pipe_run, the_opposite_offsets_give_back_the_exact_bytes) {
  const std::vector<unsigned char> before = room_file();
  expect_run("y\nroom.map\nn\n2147483647 -2147483648\n", room_report, 0);
  ASSERT_FALSE(same_bytes(room_file(), before));
  expect_run("y\nroom.map\nn\n-2147483647 2147483648\n", room_report, 0);
  EXPECT_TRUE(same_bytes(room_file(), before));
}

TEST_F(pipe_run, the_example_map_is_current_and_transposes) {
  const std::vector<unsigned char> example =
      read_file(MAPTRANSPOSE_SOURCE_DIR "/examples/square_room.map");
  ASSERT_TRUE(same_bytes(example, build_map(square_room())));
  ASSERT_TRUE(write_file(dir_ + "/room.map", example));
  expect_run("y\nroom.map\ny\n-2 2\n", room_report, 0);
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(square_room(), -2048, 2048))));
}

TEST_F(pipe_run, reports_zero_counts) {
  const map_spec empty{{0, 0}, 0, {}, {}, 0, true};
  ASSERT_TRUE(write_file(dir_ + "/empty.map", build_map(empty)));
  expect_run("y\nempty.map\nn\n1\n1\n",
             to_open + "Transposed file with 0 sectors, 0 walls & 0 sprites", 0);
}

// Line feeds, carriage returns and Ctrl-Z in the map, before and after the shift, are bytes
// like any other: no text-mode translation may touch them.
TEST_F(pipe_run, line_break_and_end_of_text_bytes_pass_unchanged) {
  // No sectors, one wall and one sprite: points at 4, 24 and 58, counts at 20, 22 and 56.
  const map_spec spec{{0x0D0A1A0A, 0x0A0D0A0D}, 0, {{0x1A1A0D0A, 0x0A}}, {{0x0D, 0x1A}}, 40, false};
  std::vector<unsigned char> image = build_map(spec);
  const std::pair<std::size_t, std::size_t> other_bytes[] = {
      {0, 4}, {12, 20}, {32, 56}, {66, image.size()}};
  for (const auto& [from, to] : other_bytes) {
    for (std::size_t i = from; i < to; ++i) {
      image[i] = static_cast<unsigned char>("\r\n\x1a"[i % 3]);
    }
  }
  ASSERT_TRUE(write_file(dir_ + "/room.map", image));
  // The header's X becomes 0x0D0A1A0D: a lone CR before an LF in the written bytes.
  expect_run("y\nroom.map\nn\n3 0\n",
             to_open + "Transposed file with 0 sectors, 1 walls & 1 sprites", 0);
  std::vector<unsigned char> expected = image;
  put_u32(expected, 4, 0x0D0A1A0D);
  put_u32(expected, 24, 0x1A1A0D0D);
  put_u32(expected, 58, 0x10);
  EXPECT_EQ(room_file(), expected);
}

#ifndef _WIN32
// Started without standard output, the dialogue's text has nowhere to go, and none of it
// may end up in the map.
TEST_F(pipe_run, without_standard_output_no_text_reaches_the_map) {
  const std::string input = "y\nroom.map\nn\n5\n-3\n";
  expect_run(input, "", 0, {.stdout_closed = true});
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));

  std::vector<unsigned char> damaged = build_map(room);
  damaged.pop_back();
  ASSERT_TRUE(write_file(dir_ + "/room.map", damaged));
  expect_run(input, "", 3, {.stdout_closed = true},
             reason("room.map",
                    "the sprite count at byte 192 is 1, so its records end at byte "
                    "238, past the end of the file, which is 237 bytes long"));
  EXPECT_TRUE(same_bytes(room_file(), damaged));
}

#endif

#ifndef _WIN32
// The answers of a run that shifts room.map by (5, -3), each after the text that asks it.
const std::pair<std::string, std::string> dialogue[] = {
    {"continue [Y/N]?", "y"},     {"of .MAP file: ", "room.map\n"}, {"(ie 1=1024) [Y/N]?", "n"},
    {"X transposition: ", "5\n"}, {"Y transposition: ", "-3\n"},
};

// The number of the system call that `pid` sleeps in, from /proc, once it sleeps; -1 where
// it does not within 20 seconds, nothing at once where the system does not show it.
std::optional<long> sleeping_call(pid_t pid) {
#ifndef MAPTRANSPOSE_HAVE_PROC_STAT
  (void)pid;
  return std::nullopt;
#else
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(proc + "/stat");
    std::string fields;
    if (!std::getline(stat, fields)) {
      // Where the test can read its own, the run has ended; elsewhere /proc is missing.
      return std::ifstream("/proc/self/stat").good() ? std::optional<long>(-1) : std::nullopt;
    }
    const std::size_t state = fields.rfind(')') + 2;
    if (state < fields.size() && fields[state] == 'S') {
      std::ifstream call(proc + "/syscall");
      std::string number;
      if (!(call >> number)) {
        return std::nullopt;
      }
      if (number != "running") {
        return std::stol(number);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
#endif
}

// Whether `call` is one of the waits for a descriptor: poll, or select where the system's
// poll is not used on terminals. Each only where the system has it.
bool is_wait_for_input(long call) {
  const long waits[] = {
#ifdef SYS_poll
      SYS_poll,
#endif
#ifdef SYS_ppoll
      SYS_ppoll,
#endif
#ifdef SYS_select
      SYS_select,
#endif
#ifdef SYS_pselect6
      SYS_pselect6,
#endif
      -1};
  return std::find(std::begin(waits), std::end(waits), call) != std::end(waits) && call != -1;
}

class answering_run : public pipe_run, public testing::WithParamInterface<bool> {};

// A script reads up to each question before it answers it. Each answer goes only once the
// run sleeps for it: in a read on a blocking input, and in a wait on a non-blocking one,
// whose read found nothing and must not be taken for the end of the input.
TEST_P(answering_run, each_question_is_written_before_its_answer_is_awaited) {
  if (built_programs_emulated()) {
    GTEST_SKIP() << "under an emulator the system shows the emulator's own calls, by the "
                    "machine's numbers and not the program's";
  }
  const bool nonblocking = GetParam();
  tool_run run = start_tool(dir_, {.nonblocking_input = nonblocking});
  for (const auto& [asked, answer] : dialogue) {
    ASSERT_TRUE(read_until(run, asked)) << asked;
    const std::optional<long> call = sleeping_call(run.pid);
    if (!call) {
      (void)finish(run);
      GTEST_SKIP() << "the system does not show which call a process sleeps in";
    }
    if (nonblocking) {
      EXPECT_TRUE(is_wait_for_input(*call)) << "at \"" << asked << "\" it sleeps in call " << *call;
    } else {
      EXPECT_EQ(*call, SYS_read) << "at \"" << asked << "\"";
    }
    ASSERT_TRUE(send(run, answer));
  }
  EXPECT_EQ(finish(run), 0);
  EXPECT_EQ(run.out, room_report);
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));
}

INSTANTIATE_TEST_SUITE_P(blocking_or_not, answering_run, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "nonblocking_input" : "blocking_input";
                         });

TEST_F(pipe_run, a_reader_gone_before_the_report_leaves_the_run_successful) {
  tool_run run = start_tool(dir_);
  for (const auto& [asked, answer] : dialogue) {
    ASSERT_TRUE(read_until(run, asked)) << asked;
    if (asked == "Y transposition: ") {
      close_output(run);
    }
    ASSERT_TRUE(send(run, answer));
  }
  EXPECT_EQ(finish(run), 0);
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));
}

TEST_F(pipe_run, a_reader_gone_before_the_map_is_open_ends_the_run) {
  tool_run run = start_tool(dir_);
  close_output(run);
  ASSERT_TRUE(send(run, "y\nroom.map\nn\n5\n-3\n"));
  EXPECT_EQ(finish(run), killed_by(SIGPIPE));
  EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
}

// True once the run waits for the map's lock: once the kernel lists it as waiting for a lock,
// where /proc/locks lists the locks; elsewhere once it has said that it waits, which it does
// when it has found the lock held, before it waits.
bool waits_for_a_lock(tool_run& run) {
#ifndef MAPTRANSPOSE_HAVE_PROC_LOCKS
  return read_errors_until(run, "in use by another program, waiting\n");
#else
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string waiting = " ";
  waiting.append(std::to_string(run.pid)).append(" ");
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(waiting) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
#endif
}

TEST_F(pipe_run, a_run_waits_while_the_map_is_locked_and_ctrl_c_still_ends_it) {
  // Close-on-exec: a copy in the tool would keep the lock alive after the test lets go.
  const int held = open((dir_ + "/room.map").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(held, -1);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  tool_run interrupted = start_tool(dir_);
  ASSERT_TRUE(send(interrupted, "y\nroom.map\nn\n5\n-3\n"));
  ASSERT_TRUE(waits_for_a_lock(interrupted));
  ASSERT_EQ(kill(interrupted.pid, SIGINT), 0);
  EXPECT_EQ(finish(interrupted), killed_by(SIGINT));
  EXPECT_TRUE(same_bytes(room_file(), build_map(room)));

  tool_run waiting = start_tool(dir_);
  ASSERT_TRUE(send(waiting, "y\nroom.map\nn\n5\n-3\n"));
  ASSERT_TRUE(waits_for_a_lock(waiting));
  EXPECT_TRUE(same_bytes(room_file(), build_map(room))) << "nothing is written while it waits";
  close(held);
  EXPECT_EQ(finish(waiting), 0);
  EXPECT_EQ(waiting.out, room_report);
  EXPECT_EQ(waiting.err, reason("room.map", "in use by another program, waiting"));
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));
}

#ifdef MAPTRANSPOSE_HAVE_LEASES
// Takes a read lease on the map, as a file server does for its clients; -1 where none is
// granted, with errno saying why: the file system grants none, or, as on macOS, the system
// grants them only to programs with an entitlement (EPERM).
int lease_map(const std::string& path) {
  const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (held != -1 && fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
    const int refused = errno;
    close(held);
    errno = refused;
    return -1;
  }
  return held;
}

// True once an open of the map has begun to break the lease on `held`.
bool lease_breaking(int held) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fcntl(held, F_GETLEASE) == F_UNLCK) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

#endif

TEST_F(pipe_run, a_run_waits_while_another_program_holds_a_lease_and_ctrl_c_still_ends_it) {
#ifndef MAPTRANSPOSE_HAVE_LEASES
  GTEST_SKIP() << "this system has no leases on files (F_SETLEASE)";
#else
  // The break of the lease is told to its holder by SIGIO, which would end the test.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGIO, &ignore, &before), 0);
  const std::string path = dir_ + "/room.map";
  int held = lease_map(path);
  if (held == -1) {
    sigaction(SIGIO, &before, nullptr);
    GTEST_SKIP() << "no lease on the map is granted here: " << std::strerror(errno);
  }
  tool_run interrupted = start_tool(dir_);
  ASSERT_TRUE(send(interrupted, "y\nroom.map\nn\n5\n-3\n"));
  ASSERT_TRUE(lease_breaking(held));
  ASSERT_EQ(kill(interrupted.pid, SIGINT), 0);
  EXPECT_EQ(finish(interrupted), killed_by(SIGINT));
  EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
  close(held);

  held = lease_map(path);
  ASSERT_NE(held, -1);
  tool_run waiting = start_tool(dir_);
  ASSERT_TRUE(send(waiting, "y\nroom.map\nn\n5\n-3\n"));
  ASSERT_TRUE(lease_breaking(held));
  // The word that it waits comes after a second of waiting.
  ASSERT_TRUE(read_errors_until(waiting, "in use by another program, waiting"));
  EXPECT_TRUE(same_bytes(room_file(), build_map(room))) << "nothing is written while it waits";
  EXPECT_EQ(fcntl(held, F_SETLEASE, F_UNLCK), 0);
  close(held);
  EXPECT_EQ(finish(waiting), 0);
  EXPECT_EQ(waiting.out, room_report);
  EXPECT_EQ(waiting.err, reason("room.map", "in use by another program, waiting"));
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));
  sigaction(SIGIO, &before, nullptr);
#endif
}

TEST_F(pipe_run, runs_at_once_on_one_map_wait_for_each_other_and_add_up) {
  map_spec large{{7, 7}, 3, {}, {}, 5, true};
  for (std::int32_t i = 0; i < 30000; ++i) {
    large.walls.push_back({i, -i});
    large.sprites.push_back({-i, i});
  }
  const std::string path = dir_ + "/large.map";
  ASSERT_TRUE(write_file(path, build_map(large)));
  const std::pair<int, int> offsets[] = {{1, -16}, {2, -32}, {4, -64}, {8, -128}};
  map_spec expected = large;
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // The test holds the map until every run waits for it, so that the runs meet at the
    // lock: only one can take it when the test lets go, and each of the others waits for
    // the one before it. Without the lock no run would wait, and nothing would show it.
    const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(held, -1);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::vector<tool_run> runs;
    for (const auto& [dx, dy] : offsets) {
      runs.push_back(start_tool(dir_));
      ASSERT_TRUE(send(runs.back(),
                       "y\nlarge.map\nn\n" + std::to_string(dx) + " " + std::to_string(dy) + "\n"));
    }
    for (tool_run& run : runs) {
      EXPECT_TRUE(waits_for_a_lock(run)) << "a run did not wait for the map's lock";
    }
    close(held);
    for (tool_run& run : runs) {
      EXPECT_EQ(finish(run), 0);
      EXPECT_TRUE(run.out.ends_with("Transposed file with 3 sectors, 30000 walls & 30000 sprites"));
    }
    expected = shifted(expected, 15, -240);
    ASSERT_TRUE(same_bytes(read_file(path), build_map(expected)));
  }
}

TEST_F(pipe_run, a_map_saved_anew_while_the_run_waits_is_the_map_that_changes) {
  const int held = open((dir_ + "/room.map").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(held, -1);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // A second name for the first file, to see what becomes of it.
  ASSERT_EQ(link((dir_ + "/room.map").c_str(), (dir_ + "/first.map").c_str()), 0);
  tool_run run = start_tool(dir_);
  ASSERT_TRUE(send(run, "y\nroom.map\nn\n5\n-3\n"));
  ASSERT_TRUE(waits_for_a_lock(run));
  // Saved as editors save: a new file renamed over the name.
  const map_spec saved = shifted(room, 100, 200);
  ASSERT_TRUE(write_file(dir_ + "/room.map.new", build_map(saved)));
  ASSERT_EQ(rename((dir_ + "/room.map.new").c_str(), (dir_ + "/room.map").c_str()), 0);
  close(held);
  EXPECT_EQ(finish(run), 0);
  EXPECT_EQ(run.out, room_report);
  EXPECT_EQ(run.err, reason("room.map", "in use by another program, waiting"));
  EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(saved, 5, -3))));
  EXPECT_TRUE(same_bytes(read_file(dir_ + "/first.map"), build_map(room)));
}

// The map given as the run's own standard output, as by `1<> room.map` or `>> room.map`:
// the dialogue's text has gone into it by the time the name is known, but nothing after.
TEST_F(pipe_run, a_map_that_is_the_runs_own_output_is_refused) {
  const std::vector<unsigned char> image = build_map(room);
  const std::string path = dir_ + "/room.map";
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "appended to" : "read and written");
    ASSERT_TRUE(write_file(path, image));
    const int map = open(path.c_str(), append ? O_WRONLY | O_APPEND : O_RDWR);
    ASSERT_NE(map, -1);
    const pipe_ends in = make_pipe();
    const pipe_ends err = make_pipe();
    const std::string input = "y\nroom.map\nn\n5\n-3\n";
    ASSERT_EQ(write(in.write, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in.write);
    const pid_t child = spawn_child(
        built_program({MAPTRANSPOSE_BIN, {}, dir_, {in.read, map, err.write}, nullptr}));
    for (const int fd : {in.read, err.write, map}) {
      close(fd);
    }
    const std::string errors = read_all(err.read);
    close(err.read);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status_of(status), 1);
    EXPECT_EQ(errors, reason("room.map", "is the program's own output"));
    // The dialogue up to the name went out before the name was known; nothing after it.
    const std::string to_name = question + "\n\nEnter full filename of .MAP file: ";
    std::vector<unsigned char> expected = image;
    if (append) {
      expected.insert(expected.end(), to_name.begin(), to_name.end());
    } else {
      expected.resize(std::max(expected.size(), to_name.size()));
      std::copy(to_name.begin(), to_name.end(), expected.begin());
    }
    EXPECT_TRUE(same_bytes(room_file(), expected));
  }
}

TEST_F(pipe_run, a_sparse_map_on_a_full_disk_is_refused_unchanged) {
  // A small file system of the test's own, in a mount namespace that no other process sees.
  if (const std::string why = enter_own_mount_namespace(); !why.empty()) {
    GTEST_SKIP() << "no small file system of the test's own: " << why;
  }
  const std::string small = dir_ + "/small";
  ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
  ASSERT_EQ(mount_tmpfs(small, std::uint64_t{512} << 10), "");
  // 32767 walls and sprites whose records are holes: 2.5 MB long, two pages on the disk.
  const std::string path = small + "/big.map";
  const std::vector<unsigned char> image = write_sparse_map(path);
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(same_bytes(read_file(path), image));
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  const run_result result = run_tool("y\nsmall/big.map\nn\n5\n-3\n", dir_);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, to_open + "\nError! Could not write map file; it was not changed.\n");
#ifdef MAPTRANSPOSE_HAVE_LINUX_EXTENTS
  EXPECT_EQ(result.err,
            reason("small/big.map", "could not reserve room for the writes at byte 24: " +
                                        system_error_text(ENOSPC)));
#else
  // Where nothing is reserved, the free space is looked at before the first write.
  const std::string why = reason("small/big.map", "too little free space to shift it safely (");
  EXPECT_EQ(result.err.substr(0, why.size() - 1), why.substr(0, why.size() - 1)) << result.err;
#endif
  EXPECT_TRUE(same_bytes(read_file(path), image));
  // What the reservation took before it ran out is given back: the holes are holes again.
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_blocks, before.st_blocks);
  EXPECT_TRUE(unmount(small));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_sanitizer = true;
#else
constexpr bool under_sanitizer = false;
#endif
#else
constexpr bool under_sanitizer = false;
#endif

// Under every limit of memory, a run either succeeds, or says that it ran out of memory with
// the map untouched: never a signal. Below some limit the C runtime cannot start the
// program at all, and it writes nothing.
// Why a limit of memory shows nothing of the program here; nothing where it does.
const char* memory_limit_unfit() {
  if (under_sanitizer) {
    return "the sanitizers reserve far more address space than any limit here";
  }
  if (!MAPTRANSPOSE_STATIC_PROGRAM) {
    return "linked dynamically, the C++ runtime can be loaded under these limits without the "
           "memory that it keeps for throwing out of memory; the static program of the "
           "Makefile and the releases is checked";
  }
  if (built_programs_emulated()) {
    return "the limit would hold the emulator's own memory too, whose needs are not the "
           "program's";
  }
  return nullptr;
}

TEST_F(pipe_run, too_little_memory_ends_the_run_with_a_reason_and_the_map_untouched) {
  if (const char* const unfit = memory_limit_unfit()) {
    GTEST_SKIP() << unfit;
  }
  int out_of_memory = 0;
  for (std::uint64_t limit = 8U << 20U; limit >= 256U << 10U; limit -= 32U << 10U) {
    SCOPED_TRACE("address space of " + std::to_string(limit) + " bytes");
    ASSERT_TRUE(write_file(dir_ + "/room.map", build_map(room)));
    const run_result result =
        run_tool("y\nroom.map\nn\n5\n-3\n", dir_, {.max_address_space = limit});
    if (result.status == 0) {
      EXPECT_EQ(result.out, room_report);
      EXPECT_TRUE(same_bytes(room_file(), build_map(shifted(room, 5, -3))));
    } else if (result.err.starts_with("maptranspose: ")) {
      ++out_of_memory;
      EXPECT_EQ(result.status, 4);
      EXPECT_EQ(result.err, "maptranspose: out of memory\n");
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
    } else {
      EXPECT_EQ(result.out, "") << "it ended by status " << result.status << " after it began";
      EXPECT_EQ(result.err.find("terminate called"), std::string::npos)
          << "an allocation failed in the program, not in the C runtime's start";
      EXPECT_TRUE(same_bytes(room_file(), build_map(room)));
    }
  }
  EXPECT_GT(out_of_memory, 0) << "no limit let the run start and then run out";
}

// A line longer than the memory can hold ends the run at its entry, which names it, with the
// map untouched: under 6 MiB of address space, a run with short lines has room to spare.
TEST_F(pipe_run, a_line_too_long_for_memory_ends_the_run_at_its_entry) {
  if (const char* const unfit = memory_limit_unfit()) {
    GTEST_SKIP() << unfit;
  }
  const std::string line(5U << 20U, ' ');
  const std::vector<unsigned char> before = room_file();
  expect_run("y\nroom.map\nn\n" + line + "1\n2\n", missing_offset, 2,
             {.max_address_space = 6U << 20U},
             "maptranspose: the line at the X offset does not fit in memory\n");
  EXPECT_TRUE(same_bytes(room_file(), before));
}

#endif

}  // namespace
