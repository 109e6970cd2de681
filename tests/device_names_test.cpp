// The names that Windows keeps for devices, told apart from the names of files.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/device_names.h"

namespace {

TEST(device_names, every_form_of_a_device_name_is_told_and_no_file_name_is) {
  struct name_case {
    std::string_view name;
    bool device;
  };
  const name_case cases[] = {
      // The names kept in every folder, in any case, with a colon, an extension, a stream
      // or trailing spaces, after a drive or a folder.
      {"CON", true},
      {"con", true},
      {"CON:", true},
      {"CONIN$:", true},
      {"conout$", true},
      {"NUL:", true},
      {"AUX.map", true},
      {"prn.txt.map", true},
      {"COM1", true},
      {"COM1:", true},
      {"com9.map", true},
      {"COM0", true},
      {"LPT1:", true},
      {"LPT\xC2\xB9", true},
      {"COM\xC2\xB3.map", true},
      {"CON .map", true},
      {"NUL  ", true},
      {"CON:stream", true},
      {"C:CON", true},
      {"C:\\maps\\CON", true},
      {"maps/nul.map", true},
      {"COM1\\room.map", true},
      // The namespaces of devices, but for a drive's or a share's path in them.
      {"\\\\.\\COM1", true},
      {"//./COM1", true},
      {"\\\\.\\C:", true},
      {"\\\\.\\PhysicalDrive0", true},
      {"\\\\?\\GLOBALROOT\\Device\\Serial0", true},
      {"\\\\.\\GLOBALROOT\\Device\\Null", true},
      {"\\\\?\\COM1", true},
      {"\\\\?\\Volume{0b3c8e4a-0000-0000-0000-100000000000}\\room.map", true},
      {"\\??\\COM1", true},
      {"\\??\\C:\\maps\\room.map", false},
      {"\\\\?\\C:\\maps\\room.map", false},
      {"\\\\.\\C:\\maps\\room.map", false},
      {"\\\\?\\C:\\maps\\con.map", true},
      {"\\\\?\\UNC\\server\\maps\\room.map", false},
      {"\\\\?\\UNC\\server\\pipe\\room", true},
      {"\\\\server\\pipe\\room", true},
      {"//server/MailSlot/room", true},
      {"\\\\server\\maps\\room.map", false},
      {"\\\\server\\maps\\aux", true},
      // Names of files.
      {"", false},
      {"room.map", false},
      {"C:\\maps\\room.map", false},
      {"console.map", false},
      {"COM10", false},
      {"LPT", false},
      {"COMA", false},
      {"COM\xC2\xB4", false},
      {"nul-room.map", false},
      {" CON", false},
      {"my con.map", false},
      {"room.map:COM1", false},
      {"xy:COM1", false},
      {"C:", false},
      {"maps\\", false},
  };
  for (const name_case& c : cases) {
    EXPECT_EQ(names_a_device(c.name), c.device) << c.name;
  }
}

}  // namespace
