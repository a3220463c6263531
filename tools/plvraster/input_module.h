// The call between the tool and the input stage's general part (a module
// loaded on first use, or linked in where modules cannot be loaded).
#ifndef PLVRASTER_TOOL_INPUT_MODULE_H
#define PLVRASTER_TOOL_INPUT_MODULE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "card_input.h"

#define PLVRASTER_INPUT_MODULE_EXPORT __attribute__((visibility("default")))

namespace plvtool {
namespace input {

struct PngPage;

struct ModuleRequest {
    const std::string* name;
    int format;  // input::Format
    const uint8_t* data;
    std::size_t size;
    const CardInputOptions* options;
    bool toCard;
    bool countPages;
    // A PNG the tool has already decoded (and found to need the module),
    // so that it is not decoded twice; null otherwise. The module may
    // read its samples in place.
    input::PngPage* png;
};

// Exactly one of card and pages is filled, or error (the whole message).
struct ModuleResult {
    LoadedCard* card;
    int* pages;
    std::string* error;
};

using ModuleEntry = void (*)(const ModuleRequest*, ModuleResult*);

}  // namespace input
}  // namespace plvtool

extern "C" void plvInputModuleRun(const plvtool::input::ModuleRequest* request, plvtool::input::ModuleResult* result);

#endif  // PLVRASTER_TOOL_INPUT_MODULE_H
