// The size of a card as the engine takes it.
#ifndef PLVRASTER_TOOL_FIT_H
#define PLVRASTER_TOOL_FIT_H

namespace plvtool {

constexpr int kCardWidth = 1024;
constexpr int kCardHeight = 640;

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_FIT_H
