// The library's entry point: the engine lives from process attach to
// process detach.
#include <cstdlib>
#include <new>

#include "api/instance.h"
#include "engine/CNewRaster.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace plv {

CNewRaster* g_raster = nullptr;

void processAttach() {
    if (g_raster != nullptr) return;
    // Without memory the engine stays absent and every export reports
    // failure from then on.
    g_raster = new (std::nothrow) CNewRaster();
    // The threads a host asks for, read once; the workers start with the
    // first card that has work for them, not while the library loads.
    if (g_raster != nullptr) g_raster->setThreads(threadCountFromText(std::getenv("PLVRASTER_THREADS")));
}

void processDetach() {
    if (g_raster == nullptr) return;
    delete g_raster;
    g_raster = nullptr;
}

}  // namespace plv

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: plv::processAttach(); break;
        case DLL_PROCESS_DETACH: plv::processDetach(); break;
        default: break;
    }
    return TRUE;
}
#else
__attribute__((constructor)) static void plvrasterAttach() { plv::processAttach(); }
__attribute__((destructor)) static void plvrasterDetach() { plv::processDetach(); }
#endif
