// The lookup file loader on arbitrary contents, then a black dye panel
// through whatever tables it loaded.
#include <cstring>
#include <vector>

#include "engine/CNewRaster.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte splits the input between the two files.
    const size_t split = size ? (static_cast<size_t>(data[0]) * size) / 256 : 0;
    const uint8_t* rest = size ? data + 1 : data;
    const size_t restSize = size ? size - 1 : 0;
    const size_t colorSize = split < restSize ? split : restSize;
    CNewRaster engine;
    const std::string color = plvfuzz::writeTemp("lut-color", rest, colorSize);
    const std::string black = plvfuzz::writeTemp("lut-black", rest + colorSize, restSize - colorSize);
    engine.SetLUTSFilePaths(color.c_str(), black.c_str());
    if (engine.readLUTS() && size > 0 && (data[0] & 1)) {
        for (auto& row : engine.channelParams) row.Scale = row.UserScale = 1.0;
        std::vector<uint8_t> card(1024 * 640, 0);
        for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<uint8_t>(i);
        // The same panel through whatever tables were loaded, on every form.
        std::vector<uint8_t> first;
        for (plv::KernelForm form : plvfuzz::everyForm()) {
            engine.setFormCeiling(form);
            float yOffset = 0.0f;
            uint8_t* panel = nullptr;
            uint32_t panelSize = 0;
            engine.RasterizeKd(card.data(), &yOffset, &panel, &panelSize, 1);
            std::vector<uint8_t> bytes;
            if (panel != nullptr) bytes.assign(panel, panel + panelSize);
            void* p = panel;
            engine.FreeMemory(&p);
            if (form == plvfuzz::everyForm().front())
                first = std::move(bytes);
            else
                plvfuzz::expectSameOnEveryForm(bytes == first);
        }
    }
    return 0;
}
