// Windows only, used inside platform/ alone: text between the UTF-8 that the program keeps
// and the UTF-16 that the system's calls take.
#pragma once

#include <string>
#include <string_view>

std::wstring utf16_of(std::string_view utf8);
std::string utf8_of(std::wstring_view utf16);
