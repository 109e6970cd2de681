// Listing a folder on Windows in each form that the folder of a typed name takes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/directory.h"

namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const directory_entry& entry : list_directory(dir)) {
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(folder_listing, takes_a_drives_current_folder_its_root_and_a_name_as_it_is) {
  char here[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, here), 2U);
  const std::string folder = here;
  const std::string drive = folder.substr(0, 2);
  ASSERT_EQ(drive[1], ':');
  const std::vector<std::string> current = names_in(".");
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(names_in(drive), current);
  EXPECT_EQ(names_in(folder + "\\"), current);
  EXPECT_EQ(names_in("\\\\?\\" + folder + "\\"), current);
  const std::vector<std::string> root = names_in(drive + "\\");
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(names_in("\\"), root);
  EXPECT_EQ(names_in("/"), root);
}

}  // namespace
