#include "card_engine.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <future>

#include "engine_buffer.h"
#include "errors.h"
#include "param_check.h"
#include "pipeline/panel_format.h"

namespace plvtool {

const char* const kPanelNames[kPanelCount] = {"yellow", "magenta", "cyan", "black", "overlay"};

namespace {

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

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

CardEngine::Listening::Listening(const EngineFiles& files)
{
    loadParams(engine, files.params);
    loadLookupFiles(engine, files.colorLut, files.blackLut);
    engine.setMessageSink([this](const char* message) { messages.emplace_back(message ? message : ""); });
}

std::vector<std::string> CardEngine::Listening::takeMessages()
{
    std::vector<std::string> out;
    out.swap(messages);
    return out;
}

CardEngine::CardEngine(const EngineFiles& files) : files_(files), main_(files) {}

CardEngine::~CardEngine() = default;

void CardEngine::analyseResin(Listening& analyser, const RgbImage& card, const std::string& cardPath,
                              CardResult& result)
{
    const std::size_t pixels = std::size_t(card.width) * card.height;
    std::vector<uint8_t> code(pixels, 0), core(pixels, 0), spread(pixels, 0);
    analyser.takeMessages();
    try {
        // Both read the card only.
        analyser.engine.findCodeMask(card.rgb.data(), 0, code.data());
        analyser.engine.findResinMasks(card.rgb.data(), 0, core.data(), spread.data());
    } catch (...) {
        throw fileError(cardPath, "the resin analysis failed: " + chooseLibraryMessage(analyser.takeMessages()));
    }
    result.shapeMask.assign(pixels, 0);
    for (std::size_t i = 0; i < pixels; ++i) {
        // The separation takes code areas first, dark shapes after.
        if (code[i]) {
            code[i] = 1;
            ++result.codePixels;
        } else if (spread[i]) {
            result.shapeMask[i] = 1;
            ++result.shapePixels;
        }
    }
    result.codeMask = std::move(code);
}

CardResult CardEngine::print(const RgbImage& card, const GreyImage* overlay, const PrintSettings& settings,
                             const std::string& cardPath, Threads threads)
{
    if (card.width != engine().cardWidth || card.height != engine().cardHeight)
        throw fileError(cardPath, "the card is not 1024 x 640 pixels");
    if (overlay && (overlay->width != card.width || overlay->height != card.height))
        throw ToolError("the overlay image is not 1024 x 640 pixels");
    // A card's independent work (its panels, the two analyses of the resin
    // panel) keeps up to four threads busy; more only wait.
    constexpr int kCardThreads = 4;
    engine().setThreads(threads == Threads::kSeveral ? std::min(plv::processorCount(), kCardThreads) : 1);
    CardResult result;
    result.resinBlack = !settings.dyeBlack && !settings.noResin;
    if (!result.resinBlack) {
        rasterize(card, overlay, settings, cardPath, result);
        return result;
    }
    if (threads == Threads::kOne) {
        // The analysis of the resin step, to show what it takes.
        analyseResin(main_, card, cardPath, result);
        rasterize(card, overlay, settings, cardPath, result);
        return result;
    }
    if (!analyser_) analyser_ = std::make_unique<Listening>(files_);
    // The analysis fills the masks and counts, the rasterization the rest.
    CardResult analysed;
    std::future<void> analysis =
        std::async(std::launch::async, [&] { analyseResin(*analyser_, card, cardPath, analysed); });
    std::exception_ptr failure;
    try {
        rasterize(card, overlay, settings, cardPath, result);
    } catch (...) {
        failure = std::current_exception();
    }
    analysis.get();  // its failure, if any, comes first, as it would in order
    if (failure) std::rethrow_exception(failure);
    result.codeMask = std::move(analysed.codeMask);
    result.shapeMask = std::move(analysed.shapeMask);
    result.codePixels = analysed.codePixels;
    result.shapePixels = analysed.shapePixels;
    return result;
}

void CardEngine::rasterize(const RgbImage& card, const GreyImage* overlay, const PrintSettings& settings,
                           const std::string& cardPath, CardResult& result)
{
    CNewRaster& engine = main_.engine;
    const std::size_t pixels = std::size_t(card.width) * card.height;
    std::vector<uint8_t> image = card.rgb;  // whitening writes into it
    float yOffset = settings.offset;
    uint32_t panelSize = 0;
    EngineBuffer yellow(engine), black(engine), magenta(engine), cyan(engine), overlayPanel(engine);
    uint8_t noSeparation = 0;
    const uint8_t skipResin = result.resinBlack ? 0 : 1;
    main_.takeMessages();
    if (!engine.Rasterize1(image.data(), &yOffset, yellow.out(), black.out(), &panelSize, skipResin,
                           &noSeparation, settings.whiten ? 1 : 0, 0, 0, 0, settings.spanLimit,
                           &result.spanFirst, &result.spanLast))
        throw fileError(cardPath, "the yellow panel failed: " + chooseLibraryMessage(main_.takeMessages()));
    result.wrinkleActive = engine.wrinkleActive;
    result.noSeparation = noSeparation;
    result.panels[kYellow] = yellow.copy(panelSize);
    if (result.resinBlack) {
        result.panels[kBlack] = black.copy(panelSize);
    } else {
        main_.takeMessages();
        if (!engine.RasterizeKd(image.data(), &yOffset, black.out(), &panelSize, 0))
            throw fileError(cardPath, "the black dye panel failed: " + chooseLibraryMessage(main_.takeMessages()));
        result.panels[kBlack] = black.copy(panelSize);
    }

    // Without an overlay image the whole card gets overlay.
    std::vector<uint8_t> fullOverlay;
    const uint8_t* overlayBytes = nullptr;
    if (overlay) {
        overlayBytes = overlay->grey.data();
    } else {
        fullOverlay.assign(pixels, 0);
        overlayBytes = fullOverlay.data();
    }
    main_.takeMessages();
    if (!engine.rasterize2(image.data(), overlayBytes, &yOffset, magenta.out(), cyan.out(), overlayPanel.out(),
                           &panelSize, settings.overlayChannel))
        throw fileError(cardPath, "the magenta, cyan and overlay panels failed: " +
                                      chooseLibraryMessage(main_.takeMessages()));
    result.panels[kMagenta] = magenta.copy(panelSize);
    result.panels[kCyan] = cyan.copy(panelSize);
    result.panels[kOverlay] = overlayPanel.copy(panelSize);
    for (int p = 0; p < kPanelCount; ++p)
        if (result.panels[p].size() != std::size_t(plv::kPanelBytes))
            throw fileError(cardPath, std::string("the engine handed out no ") + kPanelNames[p] + " panel");
    result.finalOffset = yOffset;
    main_.takeMessages();
}

}  // namespace plvtool
