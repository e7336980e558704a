#include "mapped.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  if (this != &other) {
    MappedBytes old(std::move(*this));
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
  }
  return *this;
}

MappedBytes::~MappedBytes() {
  if (data != nullptr) munmap(data, size);
}

MappedBytes MapBytes(std::size_t size) {
  const std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
  // The system aligns a mapping to its small pages only: map a huge page
  // more and give back what lies outside the aligned part.
  void* const mapped =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(mapped, aligned - start);
  const std::uintptr_t end = start + length + kHugePage;
  if (end > aligned + length)
    munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  MappedBytes bytes;
  bytes.data = reinterpret_cast<char*>(aligned);
  bytes.size = length;
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the memory works the same.
  madvise(bytes.data, bytes.size, MADV_HUGEPAGE);
#endif
  return bytes;
}
