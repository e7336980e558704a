// Memory for a batch's large buffers, taken from the system in huge pages
// where it offers them.
#pragma once

#include <cstddef>

// A batch's buffers (each thread's table of answers, each block's input and
// output) are a few MiB, and each is filled soon after it is taken. Taken
// from malloc in pages of 4 KiB, each fresh page costs the processor a
// fault, and on virtual machines a fault costs tens of microseconds: longer
// than answering the lines whose output fills the page. Mapped in pages of
// 2 MiB, such a buffer costs a fault or two.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// `size` zeroed bytes at `data`, taken by MapBytes; empty when default made.
// Released when destroyed.
struct MappedBytes {
  char* data = nullptr;
  std::size_t size = 0;

  MappedBytes() = default;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  ~MappedBytes();
};

// Maps at least `size` bytes (more than 0), aligned to kHugePage and asked to
// be kept in huge pages (under AddressSanitizer: exactly `size` bytes from
// the heap). Throws std::bad_alloc when the system has no memory to give.
MappedBytes MapBytes(std::size_t size);

// Holds `size` bytes (more than 0) of address space, with nothing in it, for
// memory that the system is to map there once this is released, such as a
// thread's stack: taken now, so that taking it later cannot fail for want of
// address space. Throws std::bad_alloc when the system has none to give.
MappedBytes ReserveAddressSpace(std::size_t size);
