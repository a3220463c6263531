// The process parameter file reader on arbitrary file contents, then the
// writer on whatever the reader left.
#include <cstdio>

#include "engine/CNewRaster.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CNewRaster engine;
    const std::string path = plvfuzz::writeTemp("params", data, size);
    engine.ReadProcessParams(path.c_str());
    const std::string out = path + ".out";
    engine.WriteProcessParams(out.c_str());
    std::remove(out.c_str());
    return 0;
}
