// The texts of the reasons on standard error.
#include "app/reasons.h"

#include <iostream>

#include "console/entry_text.h"

namespace {

std::string count_name(map_count count) {
  switch (count) {
    case map_count::sectors:
      return "sector count";
    case map_count::walls:
      return "wall count";
    case map_count::sprites:
      return "sprite count";
  }
  return "count";
}

std::string damage_reason(const map_damage& damage) {
  const std::string count =
      "the " + count_name(damage.count) + " at byte " + std::to_string(damage.pos);
  const std::string file_end =
      "the end of the file, which is " + std::to_string(damage.file_size) + " bytes long";
  switch (damage.what) {
    case map_damage::outside:
      return count + " lies past " + file_end;
    case map_damage::negative:
      return count + " is " + std::to_string(damage.value) + ", not 0 to 32767";
    case map_damage::records_outside:
      return count + " is " + std::to_string(damage.value) + ", so its records end at byte " +
             std::to_string(damage.records_end) + ", past " + file_end;
  }
  return "the map is damaged";
}

}  // namespace

void tell_reason(std::string_view name, std::string_view reason) {
  std::cerr << "maptranspose: " << shown_text(name) << ": " << reason << '\n';
}

void tell_reason(std::string_view reason) {
  std::cerr << "maptranspose: " << reason << '\n';
}

std::string reason_of(const file_status& status) {
  switch (status.fault) {
    case file_fault::none:
      return "no error";
    case file_fault::system:
      return system_error_text(status.code);
    case file_fault::not_regular:
      return "not a regular file";
    case file_fault::replaced:
      return "replaced while it was opened";
    case file_fault::ended:
      return "the file ended before the bytes to be read";
    case file_fault::no_progress:
      return "no byte could be written";
    case file_fault::too_large:
      return "the writes would pass the file size limit";
    case file_fault::busy:
      return "in use by another program";
    case file_fault::cannot_lock:
      return "cannot be locked: " + system_error_text(status.code);
  }
  return "unknown error";
}

std::string reason_of(const transpose_result& result) {
  if (result.status == transpose_status::damaged) {
    return damage_reason(result.damage);
  }
  const std::string at = " at byte " + std::to_string(result.pos);
  std::string step;
  switch (result.step) {
    case pass_step::size:
      step = "could not read its size";
      break;
    case pass_step::reserve:
      step = "could not reserve room for the writes" + at;
      break;
    case pass_step::read:
      step = "could not read" + at;
      break;
    case pass_step::write:
      if (result.cause.fault == file_fault::too_large) {
        return "could not write: the writes would reach byte " + std::to_string(result.pos) +
               ", past the file size limit";
      }
      step = "could not write" + at;
      break;
    case pass_step::sync:
      step = "could not flush it to disk";
      break;
  }
  return step + ": " + reason_of(result.cause);
}
