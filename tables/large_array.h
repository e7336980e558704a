// Memory for the load's large arrays: the interval map of the index and the
// buffers its building and the sort of a table need. Where fresh memory is
// dear (a page fault per 4 KiB page, several microseconds each under some
// hypervisors), an array of LargeArrayAllocator::kLeast bytes or more gets a
// block of its own in large pages (AllocateLargeArray in
// platform/platform.h): one page fault per 2 MiB, and, for an array read at
// random such as the map, far fewer misses of the processor's cache of
// address translations. Smaller arrays come from the heap.
#pragma once

#include <cstddef>
#include <new>

namespace large_array {
inline constexpr std::size_t kLeast = std::size_t{64} << 10;
void* Allocate(std::size_t size);
void Free(void* block, std::size_t size) noexcept;
}  // namespace large_array

template <typename T>
struct LargeArrayAllocator {
  using value_type = T;
  LargeArrayAllocator() = default;
  template <typename U>
  explicit LargeArrayAllocator(const LargeArrayAllocator<U>& /*other*/) {}
  T* allocate(std::size_t count) {
    return static_cast<T*>(large_array::Allocate(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t count) noexcept {
    large_array::Free(block, count * sizeof(T));
  }
  // Leaves the elements a vector grows by default-initialised: numbers are
  // left unset, instead of written over with zeros first, for whoever fills
  // them to write each one.
  template <typename U>
  void construct(U* element) noexcept {
    ::new (static_cast<void*>(element)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* element, Arguments&&... arguments) {
    ::new (static_cast<void*>(element)) U(static_cast<Arguments&&>(arguments)...);
  }
  friend bool operator==(const LargeArrayAllocator&, const LargeArrayAllocator&) { return true; }
};
