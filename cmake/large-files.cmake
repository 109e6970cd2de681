# 64-bit file offsets on every POSIX build: a 32-bit one would otherwise refuse any file over
# 2 GB, and list no folder whose entries' positions pass 32 bits, as on ext4.
add_compile_definitions(_FILE_OFFSET_BITS=64)
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
check_cxx_source_compiles("#include <sys/types.h>
static_assert(sizeof(off_t) == 8);
int main() {}" MAPTRANSPOSE_OFF_T_IS_64_BITS)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(NOT MAPTRANSPOSE_OFF_T_IS_64_BITS)
  message(FATAL_ERROR "off_t is not 64 bits wide, even with _FILE_OFFSET_BITS=64: "
                      "maps over 2 GB could not be opened")
endif()
