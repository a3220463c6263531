// Conversions shared by every stage. Truncation toward zero is the rule of
// the printer's arithmetic; values that come from files can be huge,
// infinite or NaN, where a plain cast would be undefined, so they saturate
// to the 32-bit range first (NaN counts as 0). Inside that range the
// result is exactly the plain truncation.
#ifndef PLVRASTER_ENGINE_NUMERIC_H
#define PLVRASTER_ENGINE_NUMERIC_H

#include <cstdint>

namespace plv {

// The top of the 14-bit ink scale of the planes: a full dot.
constexpr int16_t kInkFullScale = 16383;

inline int32_t truncToInt(double v) {
    if (!(v == v)) return 0;  // NaN
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int32_t truncToInt(float v) { return truncToInt(static_cast<double>(v)); }

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace plv

#endif  // PLVRASTER_ENGINE_NUMERIC_H
