// The one seam between the library and the operating system.
//
// The library's lifecycle and loader are written against the Windows library
// interfaces: an entry function called with a module handle and a reason code,
// and the resource calls FindResourceW, LoadResource, LockResource and
// SizeofResource. On Windows these come from the system headers. Everywhere
// else this header declares a small stand-in with the same names and meaning,
// implemented in platform/linux.cpp, so the loader and lifecycle sources are
// the same on every platform.
#pragma once

#if defined(_WIN32)

// Without WIN32_LEAN_AND_MEAN, windows.h would include the old winsock.h,
// whose declarations clash with those of winsock2.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>  // inet_addr, ntohl

#include <cstddef>
#include <new>

// The runtime constructs every static object before it calls DllMain.
#define VANTELRIC_CONSTRUCT_BEFORE_ATTACH

#else

#include <arpa/inet.h>  // inet_addr, ntohl, INADDR_NONE

#include <cstddef>
#include <cstdint>

using BOOL = int;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LPVOID = void*;
using LPCWSTR = const wchar_t*;

// Handle of a loaded library image: the address at which it is mapped.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

// Handle of one embedded resource, and of its loaded bytes.
struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

#define WINAPI
#define TRUE 1
#define FALSE 0

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// An integer resource id passed where a resource name is expected.
#define MAKEINTRESOURCEW(id) \
  (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(id))))

// Finds the resource with the integer id `name` (made by MAKEINTRESOURCEW) and
// the type `type`, matched without regard to ASCII case, among the resources
// embedded in the image `module`. Returns null when `module` is not the image
// that carries the resources or no such resource exists.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);

// Returns the loaded bytes of a resource found in `module`, or null.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);

// Returns a pointer to the first byte of loaded resource bytes, or null.
LPVOID LockResource(HGLOBAL loaded);

// Returns the size in bytes of a resource found in `module`; 0 for null.
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Static objects marked with this are constructed before the entry function
// is called at load; the entry call itself is an ordinary static initializer.
#define VANTELRIC_CONSTRUCT_BEFORE_ATTACH __attribute__((init_priority(1000)))

#endif

// Whether the library's static objects, now being destroyed, may free what
// they own. They are destroyed when the host unloads the library, which it
// does only after it has stopped calling it, and when the process ends with
// the library loaded. Asked only while they are destroyed.
#if defined(_WIN32)
// Windows ends every other thread of the process before the detach call at
// the end of the process, so nothing can still be looking up either time.
inline bool TeardownMayFree() { return true; }
#else
// On Linux the host's other threads run on while the process ends, so only
// an unload frees; at the end of the process what the objects own is left
// intact for those threads, and the system takes it back with the process.
// Implemented in platform/linux_unload.cpp.
bool TeardownMayFree();

// Notes how the image was loaded, for TeardownMayFree: with the program
// (linked to it, or preloaded), which never unloads it, or by dlopen.
// `exported_name` names a function the image exports, by which the program's
// symbol search tells the two apart; null for a program, which exports none.
// Called once by platform/linux.cpp while the image loads, before its entry
// function; an image that does not call it never frees at its teardown.
void NoteHowLoaded(const char* exported_name);
#endif

// Memory for the library's large arrays.
//
// A block of at least `size` bytes, aligned for any type, for a large array
// (a MiB or more) written once, whole, and then read at random, such as an
// interval map of the index. Where the platform has large pages (Linux's
// transparent huge pages of 2 MiB), the block is aligned to them and asked
// to be made of them: read at random, it then misses the processor's cache
// of address translations far less, and writing it takes a page fault per 2
// MiB instead of per 4 KiB. Throws std::bad_alloc when there is no memory.
// Freed with FreeLargeArray, with the same size.
//
// PrepareFreshMemory asks for the memory pages that hold [begin, begin +
// size), fresh memory about to be written whole, to be made ready at once
// where the platform can: one system call instead of a page fault per page,
// and large pages where whole ones fit. Changes no byte, also of the pages'
// other bytes, and does nothing where the platform cannot.
//
// PrepareToRead asks the same for the pages that hold [begin, begin + size),
// memory about to be read whole, such as an embedded text.
#if defined(_WIN32)
// Large pages need a privilege that programs seldom hold, and committed
// memory is made ready page by page: large arrays are ordinary blocks.
inline void* AllocateLargeArray(std::size_t size) { return ::operator new(size); }
inline void FreeLargeArray(void* block, std::size_t /*size*/) noexcept { ::operator delete(block); }
inline void PrepareFreshMemory(void* /*begin*/, std::size_t /*size*/) noexcept {}
inline void PrepareToRead(const void* /*begin*/, std::size_t /*size*/) noexcept {}
#else
// Implemented in platform/linux_memory.cpp.
void* AllocateLargeArray(std::size_t size);
void FreeLargeArray(void* block, std::size_t size) noexcept;
void PrepareFreshMemory(void* begin, std::size_t size) noexcept;
void PrepareToRead(const void* begin, std::size_t size) noexcept;
#endif

// The library's entry function, defined by each library (lifecycle/ for
// libvantelric, capi/ for libvantelric_c). The platform calls it
// with DLL_PROCESS_ATTACH when the library is loaded, after its static objects
// are constructed, and with DLL_PROCESS_DETACH when it is unloaded, before
// they are destroyed.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
