// The reasons a run gives on standard error, one line each: "maptranspose: NAME: REASON".
#pragma once

#include <string>
#include <string_view>

#include "platform/map_file.h"
#include "transpose/transpose.h"

// Writes "maptranspose: NAME: REASON", NAME with its controls shown escaped, so that no name
// can drive the terminal.
void tell_reason(std::string_view name, std::string_view reason);
// Writes "maptranspose: REASON", for what concerns no file.
void tell_reason(std::string_view reason);

// What a failed operation's status says: the system's own text, or the tool's.
std::string reason_of(const file_status& status);
// Why a pass did not finish: the operation and its cause, or what does not fit.
std::string reason_of(const transpose_result& result);
