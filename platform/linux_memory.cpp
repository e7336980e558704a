// Memory for the library's large arrays, on Linux: blocks aligned to and
// made of transparent huge pages where the system has them enabled (always,
// or on request with madvise), and fresh memory made ready in one call.
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/platform.h"

// MADV_POPULATE_READ and _WRITE arrived in Linux 5.14, MADV_HUGEPAGE in
// 2.6.38; a system without them refuses the request, and pages are then made
// one fault at a time, as without asking.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::uintptr_t RoundDown(std::uintptr_t value, std::uintptr_t unit) { return value & ~(unit - 1); }
std::uintptr_t RoundUp(std::uintptr_t value, std::uintptr_t unit) {
  return RoundDown(value + unit - 1, unit);
}

}  // namespace

void* AllocateLargeArray(std::size_t size) {
  const std::uintptr_t length = RoundUp(size, kHugePage);
  // Mapped with room to spare, to cut an aligned block out of it.
  void* const mapped =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto first = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t block = RoundUp(first, kHugePage);
  if (block != first) munmap(mapped, block - first);
  munmap(reinterpret_cast<void*>(block + length), first + kHugePage - block);
  madvise(reinterpret_cast<void*>(block), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(block);
}

void FreeLargeArray(void* block, std::size_t size) noexcept {
  munmap(block, RoundUp(size, kHugePage));
}

void PrepareFreshMemory(void* begin, std::size_t size) noexcept {
  if (size == 0) return;
  // The pages that hold a byte of the range: mapped, since the range is, and
  // about to be written.
  const auto first = RoundDown(reinterpret_cast<std::uintptr_t>(begin), kPage);
  const std::uintptr_t end = RoundUp(reinterpret_cast<std::uintptr_t>(begin) + size, kPage);
  const std::uintptr_t huge_first = RoundUp(first, kHugePage);
  const std::uintptr_t huge_end = RoundDown(end, kHugePage);
  if (huge_first < huge_end) {
    madvise(reinterpret_cast<void*>(huge_first), huge_end - huge_first, MADV_HUGEPAGE);
  }
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

void PrepareToRead(const void* begin, std::size_t size) noexcept {
  if (size == 0) return;
  const auto first = RoundDown(reinterpret_cast<std::uintptr_t>(begin), kPage);
  const std::uintptr_t end = RoundUp(reinterpret_cast<std::uintptr_t>(begin) + size, kPage);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_READ);
}
