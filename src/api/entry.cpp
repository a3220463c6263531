// The library's entry point: the engine lives from process attach to
// process detach.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/instance.h"
#include "engine/CNewRaster.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace plv {

CNewRaster* g_raster = nullptr;

namespace {

// PLVRASTER_DEBUG set to anything but "" or "0" asks for the engine's
// messages on standard error: a host without a debugger (or on a system
// without a debugger channel) can then see why a call failed, a mistyped
// file path for one. Off by default, since the library must not write into
// a host's streams unasked.
bool debugRequested(const char* value) {
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// One message, one whole line: prefixed, with a line end when the message
// has none (the packing stage's debugger messages have none), written in
// one call so that lines of several threads or processes do not mix.
void toStandardError(const char* message) {
    std::string line = "PLVRaster: ";
    line += message;
    if (line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void processAttach() {
    if (g_raster != nullptr) return;
    // Without memory the engine stays absent and every export reports
    // failure from then on.
    g_raster = new (std::nothrow) CNewRaster();
    // The threads a host asks for, read once; the workers start with the
    // first card that has work for them, not while the library loads.
    if (g_raster != nullptr) g_raster->setThreads(threadCountFromText(std::getenv("PLVRASTER_THREADS")));
    // Read once, here, like the thread count.
    if (g_raster != nullptr && debugRequested(std::getenv("PLVRASTER_DEBUG"))) {
        try {
            g_raster->setMessageSink(toStandardError);
        } catch (...) {
            // Without room for the sink the engine stays silent.
        }
    }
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
