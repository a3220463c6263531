// One engine set up with the tool's files, and a card run through it: the
// five panels, the colour span, the wrinkle decision and what went to the
// resin panel. Each batch worker owns one.
#ifndef PLVRASTER_TOOL_CARD_ENGINE_H
#define PLVRASTER_TOOL_CARD_ENGINE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"
#include "handed_out.h"
#include "image_io.h"

namespace plvtool {

constexpr int kPanelCount = 5;
extern const char* const kPanelNames[kPanelCount];  // yellow magenta cyan black overlay
enum PanelIndex { kYellow = 0, kMagenta, kCyan, kBlack, kOverlay };

struct EngineFiles {
    std::string params;
    std::string colorLut;
    std::string blackLut;
};

struct PrintSettings {
    bool dyeBlack = false;   // black panel as dye instead of resin
    bool noResin = false;    // no resin separation: the black is printed as dye
    bool whiten = false;     // separated pixels leave the colour panels
    float offset = 0.0f;     // vertical offset handed to the packing
    int32_t spanLimit = 1024;
    uint32_t overlayChannel = plv::kChO;
};

struct CardResult {
    // The engine's buffers of the engine that made them: a result is
    // dropped before that engine.
    std::array<PanelBytes, kPanelCount> panels;
    uint32_t spanFirst = 0;
    uint32_t spanLast = 0;
    bool wrinkleActive = false;
    bool resinBlack = false;       // the black panel is the resin panel
    uint8_t noSeparation = 0;      // as the resin step left it (resin black only)
    float finalOffset = 0.0f;      // the offset after the packing held it
    // What the resin analysis marks on the card (empty without resin):
    // code areas, and dark shapes outside them.
    std::vector<uint8_t> codeMask;
    std::vector<uint8_t> shapeMask;
    std::size_t codePixels = 0;
    std::size_t shapePixels = 0;
};

// The engine message to show for a failure: the first one that names a
// cause, else the first one.
std::string chooseLibraryMessage(const std::vector<std::string>& messages);

// How a card's work may be spread: `print` has the machine to itself and
// runs independent steps side by side; a batch worker keeps to its own
// thread, since the other workers have the other cores.
enum class Threads { kOne, kSeveral };

// Whether a card's result keeps the resin step's masks (for the previews)
// or only counts their pixels (for the manifest).
enum class Masks { kKept, kCounted };

// The processors this process may run on: its affinity mask (taskset, a
// container's CPU set), not the machine's count, which would put more
// threads than cores on a run held to a few.
int usableProcessors();

class CardEngine {
public:
    // Sets the lookup paths, reads the parameter file and loads the lookup
    // files; throws ToolError naming the file that failed and why.
    explicit CardEngine(const EngineFiles& files);
    ~CardEngine();
    CardEngine(const CardEngine&) = delete;
    CardEngine& operator=(const CardEngine&) = delete;

    // Runs a 1024 x 640 card (and an optional overlay of the same size)
    // through the engine; throws ToolError with the library's message.
    // With Threads::kSeveral the engine runs the card's independent work
    // on several threads.
    CardResult print(const RgbImage& card, const GreyImage* overlay, const PrintSettings& settings,
                     const std::string& cardPath, Threads threads = Threads::kOne, Masks masks = Masks::kKept);

    CNewRaster& engine() { return main_.engine; }

private:
    // An engine that keeps what it says until asked.
    struct Listening {
        explicit Listening(const EngineFiles& files);
        std::vector<std::string> takeMessages();
        CNewRaster engine;
        std::vector<std::string> messages;
    };

    // The code areas and dark shapes of the resin step's masks.
    static void keepResinMasks(const uint8_t* code, const uint8_t* spread, std::size_t pixels, Masks masks,
                               CardResult& result);
    // Rasterize1, RasterizeKd for a dye black, rasterize2.
    void rasterize(const RgbImage& card, const GreyImage* overlay, const PrintSettings& settings,
                   const std::string& cardPath, CardResult& result);

    Listening main_;
    // The overlay of a card without an overlay image (overlay everywhere),
    // made once.
    std::vector<uint8_t> fullOverlay_;
};

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_CARD_ENGINE_H
