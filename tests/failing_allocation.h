// The test program's allocations, made to fail on cue.
#pragma once

// While set, every allocation through operator new fails with std::bad_alloc.
void make_allocations_fail(bool fail);
