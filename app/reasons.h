// The reasons a run gives on standard error, one line each: "maptranspose: NAME: REASON".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/map_file.h"
#include "transpose/transpose.h"

// A reason, formed in storage of its own: the reasons of a run that has its map open take no
// memory, so that a run short of it still says what happened to the map. Text past the
// storage is cut off.
struct reason_text {
  std::array<char, 512> storage{};
  std::size_t size = 0;

  reason_text& operator<<(std::string_view text);
  reason_text& operator<<(std::uint64_t number);
  reason_text& operator<<(std::int64_t number);
  std::string_view view() const { return {storage.data(), size}; }
};

// Writes "maptranspose: NAME: REASON", NAME with its controls shown escaped, so that no name
// can drive the terminal.
void tell_reason(std::string_view name, std::string_view reason);
// Writes "maptranspose: REASON", for what concerns no file.
void tell_reason(std::string_view reason);

// What a failed operation's status says: the system's own text, or the tool's.
reason_text reason_of(const file_status& status);
// Why a pass did not finish: the operation and its cause, or what does not fit.
reason_text reason_of(const transpose_result& result);
// Why what a failed pass wrote could not be put back, where its undo_failure says so.
reason_text undo_reason_of(const transpose_result& result);
