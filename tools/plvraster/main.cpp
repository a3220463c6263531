// plvraster: the command-line tool over the engine.
#include <cstdio>
#include <exception>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "commands.h"
#include "errors.h"

namespace {

// A card passes through many working planes of a megabyte or two. By
// default the C library maps each one fresh from the kernel and unmaps it
// when freed, so every card faults in some twenty megabytes of new pages:
// a quarter of its time, spent in the kernel where batch workers queue on
// one another. Keeping freed memory in the process (it stays at the peak
// of one card per worker) reuses the pages instead.
void keepFreedMemory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // the largest the library allows
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    keepFreedMemory();
    plvtool::Context context;
    context.argv0 = argc > 0 ? argv[0] : "plvraster";
    std::unique_ptr<CLI::App> app = plvtool::makeApp(context);
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app->exit(e);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plvraster: %s\n", e.what());
        return 1;
    }
    return context.exitCode;
}
