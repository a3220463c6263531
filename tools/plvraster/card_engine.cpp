#include "card_engine.h"

#include <algorithm>
#include <cstring>

#include "engine_buffer.h"
#include "errors.h"
#include "output_file.h"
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

CardEngine::CardEngine(const EngineFiles& files)
{
    loadParams(engine_, files.params);
    engine_.setMessageSink([this](const char* message) { messages_.emplace_back(message ? message : ""); });
    // Read the lookup files ourselves first: a missing file gets a plain
    // message instead of the library's.
    readWholeFile(files.colorLut);
    readWholeFile(files.blackLut);
    engine_.SetLUTSFilePaths(files.colorLut.c_str(), files.blackLut.c_str());
    if (!engine_.readLUTS()) {
        const std::vector<std::string> messages = takeMessages();
        const std::string problem = chooseLibraryMessage(messages);
        const bool black = problem.find(files.blackLut) != std::string::npos &&
                           problem.find(files.colorLut) == std::string::npos;
        throw fileError(black ? files.blackLut : files.colorLut, problem);
    }
    takeMessages();
}

std::vector<std::string> CardEngine::takeMessages()
{
    std::vector<std::string> out;
    out.swap(messages_);
    return out;
}

CardResult CardEngine::print(const RgbImage& card, const GreyImage* overlay, const PrintSettings& settings,
                             const std::string& cardPath)
{
    if (card.width != engine_.cardWidth || card.height != engine_.cardHeight)
        throw fileError(cardPath, "the card is not 1024 x 640 pixels");
    CardResult result;
    result.resinBlack = !settings.dyeBlack && !settings.noResin;
    const std::size_t pixels = std::size_t(card.width) * card.height;
    takeMessages();

    if (result.resinBlack) {
        // The analysis of the resin step, on a copy, to show what it takes.
        std::vector<uint8_t> copy = card.rgb;
        std::vector<uint8_t> code(pixels, 0), core(pixels, 0), spread(pixels, 0);
        try {
            engine_.findCodeMask(copy.data(), 0, code.data());
            engine_.findResinMasks(copy.data(), 0, core.data(), spread.data());
        } catch (...) {
            throw fileError(cardPath, "the resin analysis failed: " + chooseLibraryMessage(takeMessages()));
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

    std::vector<uint8_t> image = card.rgb;  // whitening writes into it
    float yOffset = settings.offset;
    uint32_t panelSize = 0;
    EngineBuffer yellow(engine_), black(engine_), magenta(engine_), cyan(engine_), overlayPanel(engine_);
    uint8_t noSeparation = 0;
    const uint8_t skipResin = result.resinBlack ? 0 : 1;
    if (!engine_.Rasterize1(image.data(), &yOffset, yellow.out(), black.out(), &panelSize, skipResin,
                            &noSeparation, settings.whiten ? 1 : 0, 0, 0, 0, settings.spanLimit,
                            &result.spanFirst, &result.spanLast))
        throw fileError(cardPath, "the yellow panel failed: " + chooseLibraryMessage(takeMessages()));
    result.wrinkleActive = engine_.wrinkleActive;
    result.noSeparation = noSeparation;
    result.panels[kYellow] = yellow.copy(panelSize);
    if (result.resinBlack) {
        result.panels[kBlack] = black.copy(panelSize);
    } else {
        takeMessages();
        if (!engine_.RasterizeKd(image.data(), &yOffset, black.out(), &panelSize, 0))
            throw fileError(cardPath, "the black dye panel failed: " + chooseLibraryMessage(takeMessages()));
        result.panels[kBlack] = black.copy(panelSize);
    }

    // Without an overlay image the whole card gets overlay.
    std::vector<uint8_t> fullOverlay;
    const uint8_t* overlayBytes = nullptr;
    if (overlay) {
        if (overlay->width != card.width || overlay->height != card.height)
            throw ToolError("the overlay image is not 1024 x 640 pixels");
        overlayBytes = overlay->grey.data();
    } else {
        fullOverlay.assign(pixels, 0);
        overlayBytes = fullOverlay.data();
    }
    takeMessages();
    if (!engine_.rasterize2(image.data(), overlayBytes, &yOffset, magenta.out(), cyan.out(), overlayPanel.out(),
                            &panelSize, settings.overlayChannel))
        throw fileError(cardPath, "the magenta, cyan and overlay panels failed: " +
                                      chooseLibraryMessage(takeMessages()));
    result.panels[kMagenta] = magenta.copy(panelSize);
    result.panels[kCyan] = cyan.copy(panelSize);
    result.panels[kOverlay] = overlayPanel.copy(panelSize);
    for (int p = 0; p < kPanelCount; ++p)
        if (result.panels[p].size() != std::size_t(plv::kPanelBytes))
            throw fileError(cardPath, std::string("the engine handed out no ") + kPanelNames[p] + " panel");
    result.finalOffset = yOffset;
    takeMessages();
    return result;
}

}  // namespace plvtool
