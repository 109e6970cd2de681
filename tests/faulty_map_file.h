// The map file's operations with one of them striking on cue: failing, or pausing the run.
#pragma once

#include <cstdint>

#include "platform/map_file.h"

enum class file_op {
  open,
  lock,
  still_named,
  size,
  reserve,
  free_space,
  read,
  write,
  sync,
  close,
  count
};

// What a write that strikes with a failure puts out before it fails.
enum class failed_write {
  nothing,
  half_told,    // the first half of its bytes, and it says so
  half_untold,  // the first half of its bytes, and it says that none went out
  all_first,    // all of its bytes the first time, saying that none went out; then none
  all_third,    // all of its bytes the third time alone, saying that none went out
};

// The `nth` call of `which` strikes, and so do the `times` - 1 after it: `before` runs first,
// if given, then the call fails with `fails_with`, or goes on as usual where that is file_ok.
// A close that fails has released the handle all the same, as the system's does.
struct fault_plan {
  file_op which = file_op::count;  // none strikes
  int nth = 1;
  int times = 1;
  file_status fails_with = file_ok;
  void (*before)() = nullptr;
  failed_write puts_out = failed_write::nothing;
};

// Sets the plan and counts every operation's calls from zero.
void plan_fault(const fault_plan& plan_to_follow);
int calls_of(file_op which);
// The position of the read or write that struck.
std::uint32_t struck_at();

extern const map_file_ops faulty_map_file;
