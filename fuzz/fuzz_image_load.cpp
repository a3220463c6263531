// The tool's input stage on arbitrary bytes: every input either becomes a
// card (and an image at its own size) or is refused with the tool's error,
// never a crash, an overrun or an allocation past the limits.
#include <exception>

#include "card_input.h"

// Font configuration is loaded once, the first time a template draws
// text, and kept by that library for the life of the process on purpose;
// the BMP decoder's library loses its small read settings on some
// damaged files (not this code's memory, and bounded by the file count).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libMagickCore\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plvtool::CardInputOptions options;
    // Limits small enough that a hostile header is refused quickly; the
    // fuzzer's own memory ceiling catches any allocation that gets past them.
    options.limits.maxPixels = 4000000;
    options.limits.maxDecoderBytes = 256u << 20;
    options.limits.maxPages = 16;
    for (plvtool::FitMode fit : {plvtool::FitMode::kCover, plvtool::FitMode::kContain}) {
        options.fit = fit;
        try {
            const plvtool::LoadedCard card = plvtool::loadCardFromMemory(data, size, "fuzz", options);
            // Touch every byte, so an image shorter than it says shows.
            unsigned sum = 0;
            for (uint8_t b : card.image.rgb) sum += b;
            if (card.image.width != 1024 || card.image.height != 640 ||
                card.image.rgb.size() != static_cast<size_t>(1024) * 640 * 3)
                __builtin_trap();
            (void)sum;
        } catch (const std::exception&) {
        }
    }
    return 0;
}
