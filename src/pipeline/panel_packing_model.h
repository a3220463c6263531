// What the forms of the panel packing share: the quantisation of a pixel,
// the column levels, the load table and the portable form of a line and of
// the panel. The SSE2, AVX2 and AVX-512 forms are in x86/ (the last two
// share one body, x86/panel_packing_wide.h), chosen by packForm in
// panel_packing.cpp; the tests hold every form to the pixel-by-pixel
// packing bit for bit.
#ifndef PLVRASTER_PIPELINE_PANEL_PACKING_MODEL_H
#define PLVRASTER_PIPELINE_PANEL_PACKING_MODEL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/kernel_form.h"
#include "engine/numeric.h"
#include "engine/worker_pool.h"
#include "pipeline/panel_format.h"
#include "pipeline/stage_kernels.h"

namespace plv {
namespace packing {

// Low 16 bits of a value, read as signed: the plane's own wrap-around.
inline int16_t wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// Floor division by 128 (toward minus infinity).
inline int64_t floorDiv128(int64_t v) { return v >= 0 ? v / 128 : -((-v + 127) / 128); }

inline void storeLoadValue(uint8_t* lineRecord, int p, uint16_t value) {
    lineRecord[kSubPlaneBytes * p] = static_cast<uint8_t>(value >> 8);
    lineRecord[kSubPlaneBytes * p + 1] = static_cast<uint8_t>(value & 0xFF);
}

// One pixel of the scan: the noise is added (the sum wraps like the
// 16-bit plane), the value quantised to a level, and the rounding error
// handed on down the column and to the next column; each store wraps.
inline int quantizePixel(int16_t* plane, int stride, int x, int y, int32_t noise) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * stride + x;
    int v = wrap16(static_cast<int64_t>(plane[i]) + static_cast<int16_t>(ditherTerm(x, y, noise)));
    if (v >= kLevelCeiling) {
        v = kLevelCeiling;
    } else if (v < 0) {
        v = 0;
    }
    const int q = (v + 64) / 128;
    if (y > 0 && y < kPanelImageRows - 1 && x < kPanelColumns - 1) {
        const int e = v - 128 * q;
        plane[i + stride] = wrap16(plane[i + stride] + e * 7 / 16);
        plane[i - stride + 1] = wrap16(plane[i - stride + 1] + e * 3 / 16);
        plane[i + 1] = wrap16(plane[i + 1] + e * 5 / 16);
        plane[i + stride + 1] = wrap16(plane[i + stride + 1] + e / 16);
    }
    return q;
}

inline void addWrapped(int16_t& at, int v) { at = wrap16(static_cast<int64_t>(at) + v); }

// Column levels ready for packing: one byte per shifted row r (0..671),
// stored at r ^ 7 so that the rows of each unit byte run from its most
// significant bit; bit 7 marks a row that holds a pixel, bits 0 to 6 are
// the level.
constexpr int kRowInUse = 0x80;
using ColumnLevels = uint8_t[kPanelDotRows];

inline void placeLevel(ColumnLevels& column, int y, int shift, int q) {
    const int r = y + shift;
    if (r >= 0) column[r ^ 7] = static_cast<uint8_t>(q | kRowInUse);
}

// The unit holding shifted rows r0..r0+15 (r0 a multiple of 16), as a byte
// offset in the sub-plane record.
inline int groupOffset(int r0) { return dotOffsetInRecord(r0); }

constexpr int kDotGroups = kPanelDotRows / 16;  // 42 units of 16 rows

// How far a sub-plane's level bit (kSubPlaneLevelBit, 0 for the plane of
// every pixel, whose rows carry kRowInUse) moves to reach the top of its
// byte, where the vector forms gather the rows' bits.
constexpr int levelBitToTop(int bit) {
    int shift = 0;
    for (int b = bit == 0 ? kRowInUse : bit; b < kRowInUse; b <<= 1) ++shift;
    return shift;
}
static_assert(levelBitToTop(0) == 0 && levelBitToTop(1) == 7 && levelBitToTop(64) == 1, "bits move to the top");

struct LoadTable {
    uint16_t value[kPanelImageRows + 1];
    explicit LoadTable(double parasiticResistance) {
        for (uint32_t n = 0; n <= static_cast<uint32_t>(kPanelImageRows); ++n)
            value[n] = loadCompensation(n, parasiticResistance);
    }
};

inline void storeUnit(uint8_t* at, unsigned bits) {
    at[0] = static_cast<uint8_t>(bits & 0xFF);
    at[1] = static_cast<uint8_t>(bits >> 8);
}

inline int popcount16(unsigned v) {
    v = v - ((v >> 1) & 0x5555u);
    v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return static_cast<int>((v + (v >> 8)) & 0x1Fu);
}

// A whole line record from its column's levels: the dots of each unit
// sixteen rows at a time, then the load values from the dot counts.
inline void packLinePortable(const ColumnLevels& column, uint8_t* record, const LoadTable& loads) {
    uint32_t counters[kSubPlanes] = {};
    std::memset(record, 0, kLineBytes);
    for (int g = 0; g < kDotGroups; ++g) {
        const uint8_t* rows = column + 16 * g;
        unsigned bits[kSubPlanes] = {};
        for (int i = 0; i < 16; ++i) {
            const unsigned v = rows[i];
            for (int p = 0; p < kSubPlanes; ++p) {
                // Rows without a pixel are 0 and set no bit.
                const unsigned bit = kSubPlaneLevelBit[p] == 0 ? (v >> 7) : (v & kSubPlaneLevelBit[p]) != 0;
                bits[p] |= bit << i;
            }
        }
        const int offset = groupOffset(16 * g);
        for (int p = 0; p < kSubPlanes; ++p) {
            storeUnit(record + kSubPlaneBytes * p + offset, bits[p]);
            counters[p] += static_cast<uint32_t>(popcount16(bits[p]));
        }
    }
    for (int p = 0; p < kSubPlanes; ++p) storeLoadValue(record, p, loads.value[counters[p]]);
}

inline void packPanelPortable(int16_t* plane, int stride, uint8_t* panel, int32_t noise, int shift, const LoadTable& loads) {
    for (int x = 0; x < kPanelColumns; ++x) {
        ColumnLevels column = {};
        for (int y = 0; y < kPanelImageRows; ++y) placeLevel(column, y, shift, quantizePixel(plane, stride, x, y, noise));
        packLinePortable(column, panel + static_cast<std::ptrdiff_t>(kLineBytes) * (kPanelColumns - 1 - x), loads);
    }
}

// Groups of columns packed on several threads at once: each group's
// first column takes the shares that the last column of the group before
// hands on, row by row as that group makes them, so group g + 1 follows
// group g down the rows a little way behind it.
struct GroupLink {
    const int16_t* carryIn;          // the shares for this group's first column, by row
    const std::atomic<int>* rowsIn;  // how many rows of carryIn are final
    int16_t* carryOut;               // the shares for the next group's first column
    std::atomic<int>* rowsOut;       // published with release once carryOut's rows are final
};

// Runs pack(g, link) for g = 0 .. groups - 1 as bands of the pool, each
// group linked to the one before; the first takes no shares. The carry of
// every group is kPanelImageRows values.
// `slot` is the claiming thread's (forEachBandInSlots): 0 .. bandSlots - 1.
void forEachLinkedGroup(WorkerPool& pool, int groups,
                        const std::function<void(int group, int slot, const GroupLink& link)>& pack);

// The forms' scratch starts on a cache line of its own.
constexpr std::size_t kScratchAlignment = 64;
inline uint8_t* alignScratch(uint8_t* scratch) {
    const auto at = reinterpret_cast<std::uintptr_t>(scratch);
    return scratch + ((kScratchAlignment - at % kScratchAlignment) % kScratchAlignment);
}

// The vector forms of the whole panel (x86/), each with the scratch it
// wants (aligned to kScratchAlignment; pool null or of more than one
// thread). With a pool the AVX2 and AVX-512 forms pack their pairs of
// bands side by side.
std::size_t packScratchBytesSse2();
void packPanelSse2(int16_t* plane, int stride, uint8_t* panel, int32_t noise, int shift, const LoadTable& loads,
                   uint8_t* scratch);
std::size_t packScratchBytesAvx2(const WorkerPool* pool);
void packPanelAvx2(int16_t* plane, int stride, uint8_t* panel, int32_t noise, int shift, const LoadTable& loads,
                   PlaneAfter after, WorkerPool* pool, uint8_t* scratch);
std::size_t packScratchBytesAvx512(const WorkerPool* pool);
void packPanelAvx512(int16_t* plane, int stride, uint8_t* panel, int32_t noise, int shift, const LoadTable& loads,
                     PlaneAfter after, WorkerPool* pool, uint8_t* scratch);

}  // namespace packing
}  // namespace plv

#endif  // PLVRASTER_PIPELINE_PANEL_PACKING_MODEL_H
