#include "mapped.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace {

// Under AddressSanitizer the buffers come from the heap, exactly as large as
// asked for, so that it sees a read or a write past their end.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kFromHeap = true;
#else
constexpr bool kFromHeap = false;
#endif

}  // namespace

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
  if (data == nullptr) return;
  if (kFromHeap) {
    delete[] data;
  } else {
    munmap(data, size);
  }
}

MappedBytes MapBytes(std::size_t size) {
  if (kFromHeap) {
    MappedBytes bytes;
    bytes.data = new char[size]();
    bytes.size = size;
    return bytes;
  }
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

MappedBytes ReserveAddressSpace(std::size_t size) {
  MappedBytes bytes;
  if (kFromHeap) {
    bytes.data = new char[size];
  } else {
    void* const mapped =
        mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    bytes.data = static_cast<char*>(mapped);
  }
  bytes.size = size;
  return bytes;
}
