// The names that Windows keeps for devices, told from the name alone, without the system.
#pragma once

#include <string_view>

// Whether Windows would open a device, or something that may be one, for `name` in UTF-8:
// a name kept for a device in every folder (CON, NUL, COM1 and the like, in any case, with
// any extension, stream or trailing spaces, in any part of the path), a path in the device
// namespaces (\\.\, \\?\, \??\) other than a drive's or a share's, or a share of pipes or
// mailslots. Such a name is refused before anything opens it, since opening a device can
// have effects of its own.
bool names_a_device(std::string_view name);
