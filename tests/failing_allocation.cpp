// The test program's own operator new and delete, which fail every allocation while told to.
#include "tests/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> allocations_fail{false};

}  // namespace

void make_allocations_fail(bool fail) {
  allocations_fail = fail;
}

void* operator new(std::size_t size) {
  if (allocations_fail.load()) {
    throw std::bad_alloc();
  }
  if (void* const memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
  std::free(memory);
}
