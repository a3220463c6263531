/*
 * Drives the raster engine for one card at a time and gathers its panels into a CardResult. The
 * engine is loaded once with its parameter and lookup files and then reused, with its messages
 * collected on the side to explain a failure. Printing takes up to three engine calls in a fixed
 * order: yellow with resin black, black dye where no resin is wanted, then magenta, cyan and
 * overlay. They share the image and the offset, so neither their order nor the buffers between
 * them can be changed freely.
 */
#include "card_engine.h"

#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "handed_out.h"
#include "errors.h"
#include "param_check.h"
#include "pipeline/panel_format.h"

namespace plvtool {

// Indexed by panel number, so the order must follow the panel constants; the error for an absent
// panel takes its name from here.
const char* const kPanelNames[kPanelCount] = {"yellow", "magenta", "cyan", "black", "overlay"};

namespace {

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// Picks the message most likely to tell the cause: the first one with a cause word, else the first
// that mentions an exception, else the first of all. Given "Exception in step" and then "Unable to
// open", it returns the second. The words are matched with their case.
std::string chooseLibraryMessage(const std::vector<std::string>& messages)
{
    static const char* const causes[] = {"Unable", "Invalid", "Bad", "missing", "failed", "NULL", "refus"};
    for (const std::string& m : messages)
        for (const char* cause : causes)
            if (m.find(cause) != std::string::npos) return trimmed(m);
    for (const std::string& m : messages)
        if (m.find("Exception") != std::string::npos) return trimmed(m);
    return messages.empty() ? std::string("no message from the library") : trimmed(messages.front());
}

int usableProcessors()
{
#if defined(__linux__)
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    // hardware_concurrency may return 0 when the number is unknown, hence the lower limit of 1.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

CardEngine::Listening::Listening(const EngineFiles& files)
{
    loadParams(engine, files.params);
    loadLookupFiles(engine, files.colorLut, files.blackLut);
    // The sink is set after loading, so it collects only what comes later. It holds this object's
    // address, so the object must not move while the sink is in place.
    engine.setMessageSink([this](const char* message) { messages.emplace_back(message ? message : ""); });
}

// Swapping also empties the store, so callers use this to drop old messages before an engine call.
std::vector<std::string> CardEngine::Listening::takeMessages()
{
    std::vector<std::string> out;
    out.swap(messages);
    return out;
}

CardEngine::CardEngine(const EngineFiles& files) : main_(files) {}

CardEngine::~CardEngine() = default;

// Sorts pixels into code areas and dark shapes, never both: a pixel marked in each counts as code.
// When only counts are wanted, the masks in the result are not filled.
void CardEngine::keepResinMasks(const uint8_t* code, const uint8_t* spread, std::size_t pixels, Masks masks,
                                CardResult& result)
{
    if (masks == Masks::kCounted) {
        std::size_t codes = 0, shapes = 0;
        // Byte counters over runs of 240 pixels (whole vectors), which cannot overflow, so
        // that the compiler adds a register of pixels at a time.
        for (std::size_t start = 0; start < pixels; start += 240) {
            // A run adds at most 240 to a byte that holds up to 255. A card of 655360 pixels makes
            // 2730 full runs and a last one of 160.
            const std::size_t end = std::min(pixels, start + 240);
            uint8_t runCodes = 0, runShapes = 0;
            for (std::size_t i = start; i < end; ++i) {
                const uint8_t isCode = code[i] != 0;
                runCodes = uint8_t(runCodes + isCode);
                // The single & evaluates both sides and so avoids a branch; with code 5 and spread
                // 9, isCode is 1 and nothing is added for the shape.
                runShapes = uint8_t(runShapes + (!isCode & (spread[i] != 0)));
            }
            codes += runCodes;
            shapes += runShapes;
        }
        result.codePixels = codes;
        result.shapePixels = shapes;
        return;
    }
    result.codeMask.resize(pixels);
    result.shapeMask.resize(pixels);
    uint8_t* codeMask = result.codeMask.data();
    uint8_t* shapeMask = result.shapeMask.data();
    std::size_t codes = 0, shapes = 0;
    // The separation takes code areas first, dark shapes after; without
    // branches, so that the compiler takes the pixels a register at a time.
    for (std::size_t i = 0; i < pixels; ++i) {
        const uint8_t isCode = code[i] != 0;
        const uint8_t isShape = uint8_t(!isCode & (spread[i] != 0));
        codeMask[i] = isCode;
        shapeMask[i] = isShape;
        codes += isCode;
        shapes += isShape;
    }
    result.codePixels = codes;
    result.shapePixels = shapes;
}

CardResult CardEngine::print(const RgbImage& card, const GreyImage* overlay, const PrintSettings& settings,
                             const std::string& cardPath, Threads threads, Masks masks)
{
    if (card.width != engine().cardWidth || card.height != engine().cardHeight)
        throw fileError(cardPath, "the card is not 1024 x 640 pixels");
    if (overlay && (overlay->width != card.width || overlay->height != card.height))
        throw ToolError("the overlay image is not 1024 x 640 pixels");
    // The engine starts no more threads than a card has pieces for.
    engine().setThreads(threads == Threads::kSeveral ? usableProcessors() : 1);
    CardResult result;
    // Resin black is made only if neither setting rules it out; otherwise the black panel comes
    // from the dye call.
    result.resinBlack = !settings.dyeBlack && !settings.noResin;
    // What the resin step marks is shown from the masks of the call itself,
    // so the analyses run once.
    engine().setResinMaskSink([&result, masks](const uint8_t* code, const uint8_t*, const uint8_t* spread,
                                               std::size_t pixels) {
        keepResinMasks(code, spread, pixels, masks, result);
    });
    try {
        rasterize(card, overlay, settings, cardPath, result);
    } catch (...) {
        engine().setResinMaskSink(nullptr);
        throw;
    }
    engine().setResinMaskSink(nullptr);
    return result;
}

void CardEngine::rasterize(const RgbImage& card, const GreyImage* overlay, const PrintSettings& settings,
                           const std::string& cardPath, CardResult& result)
{
    CNewRaster& engine = main_.engine;
    const std::size_t pixels = std::size_t(card.width) * card.height;
    // The engine writes into the card only to whiten it (the separated
    // pixels, which the colour panels then leave out); without whitening
    // it reads the caller's card in place.
    std::vector<uint8_t> whitened;
    uint8_t* image = const_cast<uint8_t*>(card.rgb.data());
    if (settings.whiten) {
        // The copy has to last through all the calls: the later ones must see the pixels that the
        // first one whitened.
        whitened = card.rgb;
        image = whitened.data();
    }
    // Passed by address to every call, so each starts from the value the one before left; the last
    // value is reported as finalOffset.
    float yOffset = settings.offset;
    uint32_t panelSize = 0;
    HandedOut yellow(engine), black(engine), magenta(engine), cyan(engine), overlayPanel(engine);
    uint8_t noSeparation = 0;
    const uint8_t skipResin = result.resinBlack ? 0 : 1;
    // Emptied before each call, so that a failure is explained by that call's own messages.
    main_.takeMessages();
    if (!engine.Rasterize1(image, &yOffset, yellow.out(), black.out(), &panelSize, skipResin,
                           &noSeparation, settings.whiten ? 1 : 0, 0, 0, 0, settings.spanLimit,
                           &result.spanFirst, &result.spanLast))
        throw fileError(cardPath, "the yellow panel failed: " + chooseLibraryMessage(main_.takeMessages()));
    result.wrinkleActive = engine.wrinkleActive;
    result.noSeparation = noSeparation;
    result.panels[kYellow] = yellow.release(panelSize);
    if (result.resinBlack) {
        result.panels[kBlack] = black.release(panelSize);
    } else {
        main_.takeMessages();
        if (!engine.RasterizeKd(image, &yOffset, black.out(), &panelSize, 0))
            throw fileError(cardPath, "the black dye panel failed: " + chooseLibraryMessage(main_.takeMessages()));
        result.panels[kBlack] = black.release(panelSize);
    }

    // Without an overlay image the whole card gets overlay.
    const uint8_t* overlayBytes = nullptr;
    if (overlay) {
        overlayBytes = overlay->grey.data();
    } else {
        // Kept between cards and filled again only if the size differs, since its content is
        // always zero.
        if (fullOverlay_.size() != pixels) fullOverlay_.assign(pixels, 0);
        overlayBytes = fullOverlay_.data();
    }
    main_.takeMessages();
    if (!engine.rasterize2(image, overlayBytes, &yOffset, magenta.out(), cyan.out(), overlayPanel.out(),
                           &panelSize, settings.overlayChannel))
        throw fileError(cardPath, "the magenta, cyan and overlay panels failed: " +
                                      chooseLibraryMessage(main_.takeMessages()));
    result.panels[kMagenta] = magenta.release(panelSize);
    result.panels[kCyan] = cyan.release(panelSize);
    result.panels[kOverlay] = overlayPanel.release(panelSize);
    // A call that reports success is not enough: each panel must also have the full size, or the
    // card is refused.
    for (int p = 0; p < kPanelCount; ++p)
        if (result.panels[p].size() != std::size_t(plv::kPanelBytes))
            throw fileError(cardPath, std::string("the engine handed out no ") + kPanelNames[p] + " panel");
    result.finalOffset = yOffset;
    // Dropped here so that messages of a finished card do not pile up or carry over to the next.
    main_.takeMessages();
}

}  // namespace plvtool
