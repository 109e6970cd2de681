// The striking stand-in for the map file's operations, around the platform's own.
#include "tests/faulty_map_file.h"

#include <array>
#include <cstddef>

namespace {

// Passes the map file's operations to platform_map_file, but first lets most of them ask strike
// whether the current plan makes this call fail. A test sets the plan with plan_fault, hands
// faulty_map_file to the code under test, then reads calls_of and struck_at. The plan, the
// counters and the last struck position are shared by the whole table, so each plan_fault starts a
// fresh count for every operation.
fault_plan plan{};
std::array<int, static_cast<std::size_t>(file_op::count)> calls{};
std::uint32_t struck_pos = 0;

// Counts the call and says what it answers: file_ok for a call that goes on as usual.
file_status strike(file_op which, std::uint32_t pos = 0) {
  // Counted before the test, so calls number from 1 and struck calls count too. With nth 2 and
  // times 3, calls 2, 3 and 4 strike, and call 5 goes on as usual.
  const int n = ++calls[static_cast<std::size_t>(which)];
  if (which != plan.which || n < plan.nth || n >= plan.nth + plan.times) {
    return file_ok;
  }
  // Set before the hook runs, so the hook can already read it. Operations that pass no position
  // leave 0 here when they strike.
  struck_pos = pos;
  if (plan.before != nullptr) {
    plan.before();
  }
  return plan.fails_with;
}

file_status faulty_open(const char* name, int& file) {
  const file_status status = strike(file_op::open);
  return status.ok() ? platform_map_file.open(name, file) : status;
}

standard_streams faulty_shares_standard_streams(int file) {
  return platform_map_file.shares_standard_streams(file);
}

file_status faulty_lock(int file, bool wait) {
  const file_status status = strike(file_op::lock);
  return status.ok() ? platform_map_file.lock(file, wait) : status;
}

file_status faulty_identify(int file, file_identity& identity) {
  return platform_map_file.identify(file, identity);
}

void faulty_forget(file_identity& identity) {
  platform_map_file.forget(identity);
}

file_status faulty_still_named(const char* name, const file_identity& identity) {
  const file_status status = strike(file_op::still_named);
  return status.ok() ? platform_map_file.still_named(name, identity) : status;
}

file_status faulty_size(int file, std::uint64_t& size) {
  const file_status status = strike(file_op::size);
  return status.ok() ? platform_map_file.size(file, size) : status;
}

file_status faulty_reserve(int file, std::uint32_t pos, std::size_t size, bool& promised) {
  // A struck call never reaches the platform, so this is the answer the caller sees beside the
  // failure.
  promised = true;
  const file_status status = strike(file_op::reserve, pos);
  return status.ok() ? platform_map_file.reserve(file, pos, size, promised) : status;
}

void faulty_unreserve(int file, std::uint32_t pos, std::size_t size) {
  platform_map_file.unreserve(file, pos, size);
}

file_status faulty_free_space(int file, file_room& room) {
  const file_status status = strike(file_op::free_space);
  return status.ok() ? platform_map_file.free_space(file, room) : status;
}

file_status faulty_read(int file, std::uint32_t pos, unsigned char* data, std::size_t size) {
  const file_status status = strike(file_op::read, pos);
  return status.ok() ? platform_map_file.read_at(file, pos, data, size) : status;
}

file_status faulty_write(int file, std::uint32_t pos, const unsigned char* data, std::size_t size,
                         std::size_t& written) {
  // A failure that puts nothing out must still report zero bytes.
  written = 0;
  const file_status status = strike(file_op::write, pos);
  // strike has already counted this call, so the first struck write gives 1. With nth 2 and times
  // 3, all_third puts its bytes out on call 4, while calls 2 and 3 put out none.
  const int strikes = calls_of(file_op::write) - plan.nth + 1;
  if (!status.ok() && ((plan.puts_out == failed_write::all_first && strikes == 1) ||
                       (plan.puts_out == failed_write::all_third && strikes == 3))) {
    (void)platform_map_file.write_at(file, pos, data, size, written);
    written = 0;
  } else if (!status.ok() &&
             (plan.puts_out == failed_write::half_told ||
              plan.puts_out == failed_write::half_untold) &&
             size > 1) {
    (void)platform_map_file.write_at(file, pos, data, size / 2, written);
    // Of 7 bytes, 3 are sent to the platform; half_told keeps the platform's count and half_untold
    // hides it. A single byte has no half, so nothing goes out.
    if (plan.puts_out == failed_write::half_untold) {
      written = 0;
    }
  }
  return status.ok() ? platform_map_file.write_at(file, pos, data, size, written) : status;
}

file_status faulty_sync(int file) {
  const file_status status = strike(file_op::sync);
  return status.ok() ? platform_map_file.sync(file) : status;
}

file_status faulty_close(int file) {
  const file_status status = strike(file_op::close);
  // Runs even when the call strikes, so a planned failure does not leak the handle; the planned
  // status then hides the platform's own.
  const file_status closed = platform_map_file.close(file);
  return status.ok() ? closed : status;
}

std::uint64_t faulty_write_limit() {
  return platform_map_file.write_limit();
}

}  // namespace

void plan_fault(const fault_plan& plan_to_follow) {
  // The plan is copied, so the caller's object need not outlive this call.
  plan = plan_to_follow;
  calls = {};
  struck_pos = 0;
}

int calls_of(file_op which) {
  // The argument must be a real operation, since file_op::count has no slot in the array.
  return calls[static_cast<std::size_t>(which)];
}

std::uint32_t struck_at() {
  return struck_pos;
}

const map_file_ops faulty_map_file{
    .open = faulty_open,
    .shares_standard_streams = faulty_shares_standard_streams,
    .lock = faulty_lock,
    .identify = faulty_identify,
    .forget = faulty_forget,
    .still_named = faulty_still_named,
    .size = faulty_size,
    .reserve = faulty_reserve,
    .unreserve = faulty_unreserve,
    .free_space = faulty_free_space,
    .read_at = faulty_read,
    .write_at = faulty_write,
    .sync = faulty_sync,
    .close = faulty_close,
    .write_limit = faulty_write_limit,
    // No copy is staged, so that every fault strikes the map itself.
    .stage = nullptr,
    .swap_in = nullptr,
    .drop_stage = nullptr,
};
