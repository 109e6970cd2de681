// The texts of the reasons on standard error.
#include "app/reasons.h"

#include <algorithm>
#include <charconv>
#include <iostream>

#include "console/entry_text.h"
#include "platform/standard_error.h"

// Turns file statuses and pass results into one-line reasons and writes them to standard error.
// Each reason is built by appending to a fixed-size reason_text, whose view then goes through
// tell_reason to write_line, the one place where a line is put together and sent. A view points
// into the reason_text it came from, so it must be used while that object lives; the callers here
// do so within one expression.
reason_text& reason_text::operator<<(std::string_view text) {
  // size never passes the storage's length, so the subtraction cannot wrap. With 510 of 512 bytes
  // used, a 5-byte text adds 2 bytes and later appends add none.
  const std::size_t fits = std::min(text.size(), storage.size() - size);
  text.copy(storage.data() + size, fits);
  size += fits;
  return *this;
}

namespace {

template <typename Number>
reason_text& append_number(reason_text& reason, Number number) {
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so the conversion always fits and its error code needs no check.
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  return reason << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

// A plain int would be ambiguous between the two number overloads, so callers widen to a 64-bit
// type first.
reason_text& reason_text::operator<<(std::uint64_t number) {
  return append_number(*this, number);
}

reason_text& reason_text::operator<<(std::int64_t number) {
  return append_number(*this, number);
}

namespace {

std::string_view count_name(map_count count) {
  switch (count) {
    case map_count::sectors:
      return "sector count";
    case map_count::walls:
      return "wall count";
    case map_count::sprites:
      return "sprite count";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new enumerator is left out.
  return "count";
}

reason_text damage_reason(const map_damage& damage) {
  reason_text reason;
  reason << "the " << count_name(damage.count) << " at byte " << std::uint64_t{damage.pos};
  const auto file_end = [&] {
    reason << "the end of the file, which is " << damage.file_size << " bytes long";
  };
  switch (damage.what) {
    case map_damage::outside:
      reason << " lies past ";
      file_end();
      break;
    case map_damage::negative:
      reason << " is " << std::int64_t{damage.value} << ", not 0 to 32767";
      break;
    // With value 5, pos 100, records_end 262 and file_size 200, a wall count reads: "the wall
    // count at byte 100 is 5, so its records end at byte 262, past the end of the file, which is
    // 200 bytes long".
    case map_damage::records_outside:
      reason << " is " << std::int64_t{damage.value} << ", so its records end at byte "
             << damage.records_end << ", past ";
      file_end();
      break;
  }
  return reason;
}

// The whole line goes out in one write, so that no other output comes between its pieces.
// Its storage holds the longest name that the run names, its first 255 bytes and "...",
// with every byte shown escaped, beside a whole reason: no name is cut inside a character.
void write_line(std::string_view name, bool named, std::string_view reason) {
  constexpr std::size_t longest_name = 255 + 3;
  // Four bytes is the room kept for each escaped byte of the name: 258 * 4 = 1032.
  constexpr std::size_t longest_shown_name = longest_name * 4;
  std::array<char, sizeof "maptranspose: " + longest_shown_name + sizeof ": " +
                       sizeof(reason_text::storage) + sizeof "\n">
      line{};
  // Stops the build if the line outgrows what the console writer accepts, for instance after
  // reason_text's storage is enlarged.
  static_assert(line.size() <= longest_console_error_line);
  std::size_t size = 0;
  const auto put = [&](std::string_view piece) {
    // One byte is held back from every piece, so the line break always has room even when the text
    // fills the line.
    const std::size_t fits = std::min(piece.size(), line.size() - 1 - size);
    piece.copy(line.data() + size, fits);
    size += fits;
  };
  put("maptranspose: ");
  // The flag decides, not an empty name: a named line with an empty name would still get its ": ".
  if (named) {
    std::array<char, longest_shown_name> shown{};
    put(shown_text(name, shown));
    put(": ");
  }
  put(reason);
  // The line break even where the reason was cut off.
  line[size++] = '\n';
  // A stream that is the map itself stays silent, console or not.
  if (!std::cerr.fail() && write_error_console_line(std::string_view(line.data(), size))) {
    return;
  }
  // Also reached when the stream has failed, where this write puts out nothing.
  std::cerr.write(line.data(), static_cast<std::streamsize>(size));
}

}  // namespace

void tell_reason(std::string_view name, std::string_view reason) {
  write_line(name, true, reason);
}

void tell_reason(std::string_view reason) {
  write_line({}, false, reason);
}

// The system's text is formed in a local buffer and copied into the reason before the return, so
// the result does not depend on that buffer.
reason_text reason_of(const file_status& status) {
  reason_text reason;
  std::array<char, 256> system_text{};
  switch (status.fault) {
    case file_fault::none:
      return reason << "no error";
    case file_fault::system:
      return reason << system_error_text(status.code, system_text);
    case file_fault::not_regular:
      return reason << "not a regular file";
    case file_fault::replaced:
      return reason << "replaced while it was opened";
    case file_fault::ended:
      return reason << "the file ended before the bytes to be read";
    case file_fault::no_progress:
      return reason << "no byte could be written";
    case file_fault::too_large:
      return reason << "the writes would pass the file size limit";
    case file_fault::busy:
      return reason << "in use by another program";
    case file_fault::cannot_lock:
      return reason << "cannot be locked: " << system_error_text(status.code, system_text);
    case file_fault::no_room:
      return reason << "too little free space";
    // Only the system's text, because failure_reason already says that the quotas could not be
    // looked at.
    case file_fault::quota_unseen:
      return reason << system_error_text(status.code, system_text);
    case file_fault::device:
      return reason << "a device, not a regular file";
    case file_fault::empty_name:
      return reason << "the name is empty";
    case file_fault::cannot_stage:
      return reason << "no copy can be swapped in: " << system_error_text(status.code, system_text);
    case file_fault::changed:
      return reason << "another program wrote it during the run, and it is left as written";
  }
  return reason << "unknown error";
}

namespace {

// The quota that bounds the room for the writes.
std::string_view quota_name(room_limit limit) {
  switch (limit) {
    // Leaves the switch for the final return, which also serves any value outside the enumerators.
    case room_limit::free_space:
      break;
    case room_limit::subvolume_quota:
      return "quota of its subvolume";
    case room_limit::subvolume_set_quota:
      return "quota of a group that holds its subvolume";
    case room_limit::possible_subvolume_set_quota:
      return "quota of a group that may hold its subvolume";
    case room_limit::owner_quota:
      return "quota of its owner";
    case room_limit::group_quota:
      return "quota of its group";
    case room_limit::project_quota:
      return "quota of its project";
  }
  return "free space";
}

// Why one step of a pass failed: the operation, where, and its cause.
reason_text failure_reason(const pass_failure& failure, const space_need& space) {
  // Most steps only name the operation and leave the switch, and the last line adds the cause. The
  // cases that return early already state their cause, so adding it again would say it twice.
  reason_text reason;
  const std::uint64_t at = failure.pos;
  switch (failure.step) {
    case pass_step::size:
      reason << "could not read its size";
      break;
    case pass_step::reserve:
      reason << "could not reserve room for the writes at byte " << at;
      break;
    case pass_step::room:
      if (failure.cause.fault == file_fault::no_room) {
        reason << "too little free space to shift it safely (";
        // The parenthesis opened above is closed in both branches. For 5000 needed and 1200
        // available, free space gives "(5000 bytes needed, 1200 free)" and an owner's quota gives
        // "(quota of its owner: 5000 bytes needed, 1200 left)".
        if (space.limit == room_limit::free_space) {
          return reason << space.needed << " bytes needed, " << space.free << " free)";
        }
        return reason << quota_name(space.limit) << ": " << space.needed << " bytes needed, "
                      << space.free << " left)";
      }
      reason << (failure.cause.fault == file_fault::quota_unseen
                     ? "could not look at the quotas that may bound its room"
                     : "could not look at the free space");
      break;
    case pass_step::read:
      reason << "could not read at byte " << at;
      break;
    case pass_step::write:
      // Here the position is reported as how far the writes would reach, not as the place where
      // one failed.
      if (failure.cause.fault == file_fault::too_large) {
        return reason << "could not write: the writes would reach byte " << at
                      << ", past the file size limit";
      }
      reason << "could not write at byte " << at;
      break;
    case pass_step::sync:
      reason << "could not flush it to disk";
      break;
    case pass_step::swap:
      reason << "could not put the shifted copy in its place";
      break;
  }
  return reason << ": " << reason_of(failure.cause).view();
}

}  // namespace

// Meant for a pass that did not finish: any status but damaged is read as a failed step, so a done
// result must not come here. transpose_named_map returns before this call in that case.
reason_text reason_of(const transpose_result& result) {
  if (result.status == transpose_status::damaged) {
    return damage_reason(result.damage);
  }
  return failure_reason(result.failure, result.space);
}

// Uses the same wording as the pass's own failure, but on undo_failure, as in "could not put it
// back as it was: could not write at byte 4096: " and the cause. Call it only when undo_failure
// holds a fault.
reason_text undo_reason_of(const transpose_result& result) {
  reason_text reason;
  return reason << "could not put it back as it was: "
                << failure_reason(result.undo_failure, result.space).view();
}
