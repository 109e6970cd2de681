// The open protocol of a run's map: the waits, the lock and the looks at its name.
#include "app/map_open.h"

#include <chrono>
#include <string_view>
#include <thread>

namespace {

// How often the name may turn out to name another file once the map is locked, before the
// run gives up on it.
constexpr int open_rounds = 3;
// How long a run waits for another's lock before it says that it waits.
constexpr auto quiet_wait = std::chrono::seconds(1);
constexpr auto lock_poll = std::chrono::milliseconds(50);

// Tries `attempt` while another program holds the map: quietly for a second, then with a
// word on standard error, while `wait_on` waits out the rest. The wait can still be ended by
// Ctrl-C, since nothing is held yet.
template <typename Attempt, typename Wait>
file_status wait_out_other_program(std::string_view name, Attempt attempt, Wait wait_on) {
  file_status status = attempt();
  const auto until = std::chrono::steady_clock::now() + quiet_wait;
  while (status.fault == file_fault::busy && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(lock_poll);
    status = attempt();
  }
  if (status.fault == file_fault::busy) {
    tell_reason(name, "in use by another program, waiting");
    status = wait_on();
  }
  return status;
}

// Takes the map's lock. Another run's lock is waited out; a file system that cannot lock
// lets the run go on without one.
file_status lock_map(const open_map& map, std::string_view name) {
  const file_status status = wait_out_other_program(
      name, [&] { return map.io.lock(map.file1, false); },
      [&] { return map.io.lock(map.file1, true); });
  if (status.fault == file_fault::cannot_lock) {
    tell_reason(name, (reason_of(status) << "; going on without a lock").view());
    return file_ok;
  }
  return status;
}

// Opens the map, waiting while another program holds a lease on it (as file servers take):
// the open breaks the lease, and the holder has a while to let it go.
file_status open_named_map(open_map& map, const map_name& mapfile) {
  const std::string_view name(mapfile.data());
  const auto attempt = [&] { return map.io.open(mapfile.data(), map.file1); };
  return wait_out_other_program(name, attempt, [&] {
    file_status status = attempt();
    while (status.fault == file_fault::busy) {
      std::this_thread::sleep_for(lock_poll);
      status = attempt();
    }
    return status;
  });
}

}  // namespace

open_map::~open_map() {
  close();
  io.forget(identity);
}

void open_map::close() {
  if (file1 != -1) {
    (void)io.close(file1);
    file1 = -1;
  }
}

bool open_named(open_map& map, const map_name& mapfile, open_refusal& refusal) {
  // Nothing has been written to the map when the run gives it up.
  const auto give_up = [&](standard_streams shared, std::string_view reason) {
    map.close();
    refusal.shared = shared;
    refusal.reason = reason_text{} << reason;
    return false;
  };
  if (mapfile[0] == '\0') {
    refusal.named = false;
    refusal.reason = reason_of({file_fault::empty_name, 0});
    return false;
  }
  const std::string_view name(mapfile.data());
  for (int round = 1;; ++round) {
    const file_status opened = open_named_map(map, mapfile);
    // The name may be given to another file at any time, as editors save a map: the shift
    // must land in the file that bears the name, so a file that lost it is left for the
    // file that has it.
    if (opened.fault == file_fault::replaced && round < open_rounds) {
      map.file1 = -1;
      continue;
    }
    if (!opened.ok()) {
      map.file1 = -1;
      return give_up({}, reason_of(opened).view());
    }
    // Text written to standard output or error would land in the map.
    const standard_streams shared = map.io.shares_standard_streams(map.file1);
    if (shared.output || shared.error) {
      return give_up(shared, "is the program's own output");
    }
    // One run at a time: another run's pass would write back chunks read before this one's.
    const file_status locked = lock_map(map, name);
    file_status named = locked.ok() ? map.io.identify(map.file1, map.identity) : file_ok;
    if (locked.ok() && named.ok()) {
      named = map.io.still_named(mapfile.data(), map.identity);
    }
    if (locked.ok() && named.ok()) {
      return true;
    }
    if (locked.ok() && named.fault == file_fault::replaced && round < open_rounds) {
      // Nothing was written to it; nor may what holds it keep its lock from the next round.
      map.close();
      map.io.forget(map.identity);
      continue;
    }
    if (locked.ok()) {
      return give_up({}, reason_of(named).view());
    }
    return give_up({}, (reason_text{} << "could not lock it: " << reason_of(locked).view()).view());
  }
}

file_status close_and_look_again(open_map& map, const map_name& mapfile) {
  map.close();
  // The identity still holds the file, so no new file at the name can have its number.
  const file_status named = map.io.still_named(mapfile.data(), map.identity);
  map.io.forget(map.identity);
  return named;
}
