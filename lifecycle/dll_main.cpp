// The library's entry function: builds the tables once at process attach.
#include "platform/platform.h"
#include "tables/loader.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_module = module;
      LoadLocationTables();
      break;
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
      // Threads need nothing: the tables are only read after attach.
      break;
    case DLL_PROCESS_DETACH:
      // The tables' own destructor follows. It frees them, unless the process
      // is ending while other threads may still look up (TeardownMayFree).
      break;
    default:
      break;
  }
  // A missing or unusable text leaves its table empty; the load still succeeds.
  return TRUE;
}
