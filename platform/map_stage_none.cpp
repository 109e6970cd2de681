// The staged copy where the system has no way to swap one in whole: the map is shifted in
// place.
#include <cerrno>

#include "platform/map_file.h"
#include "platform/map_stage.h"

file_status stage_map(int /*file*/, const char* /*name*/, map_stage& stage) {
  stage = {};
  return {file_fault::cannot_stage, ENOTSUP};
}

file_status swap_in_stage(int /*file*/, map_stage& /*stage*/) {
  return {file_fault::cannot_stage, ENOTSUP};
}

void drop_stage(map_stage& stage) {
  stage.file = -1;
}
