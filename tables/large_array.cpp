/*
 * Blocks of kLeast bytes or more go to the platform's large-array calls, smaller ones to the heap.
 */
#include "tables/large_array.h"

#include "platform/platform.h"

namespace large_array {

void* Allocate(std::size_t size) {
  return size >= kLeast ? AllocateLargeArray(size) : ::operator new(size);
}

void Free(void* block, std::size_t size) noexcept {
  // The size must equal the one given to Allocate, since it alone picks the matching free.
  if (size >= kLeast) {
    FreeLargeArray(block, size);
  } else {
    ::operator delete(block);
  }
}

}  // namespace large_array
