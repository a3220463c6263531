// The panel packing: ordered noise, quantisation to 7-bit levels with
// error diffusion, and the levels' bits spread over the eight sub-planes
// of each line record, each led by its load compensation value.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/CNewRaster.h"
#include "engine/numeric.h"
#include "engine/platform.h"
#include "pipeline/panel_packing_model.h"
#include "pipeline/stage_kernels.h"

namespace plv {

const uint8_t kDitherTable[16][16] = {
    {1, 235, 59, 219, 15, 231, 55, 215, 2, 232, 56, 216, 12, 228, 52, 212},
    {129, 65, 187, 123, 143, 79, 183, 119, 130, 66, 184, 120, 140, 76, 180, 116},
    {33, 193, 17, 251, 47, 207, 31, 247, 34, 194, 18, 248, 44, 204, 28, 244},
    {161, 97, 145, 81, 175, 111, 159, 95, 162, 98, 146, 82, 172, 108, 156, 92},
    {9, 225, 49, 209, 5, 239, 63, 223, 10, 226, 50, 210, 6, 236, 60, 220},
    {137, 73, 177, 113, 133, 69, 191, 127, 138, 74, 178, 114, 134, 70, 188, 124},
    {41, 201, 25, 241, 37, 197, 21, 255, 42, 202, 26, 242, 38, 198, 22, 252},
    {169, 105, 153, 89, 165, 101, 149, 85, 170, 106, 154, 90, 166, 102, 150, 86},
    {3, 233, 57, 217, 13, 229, 53, 213, 0, 234, 58, 218, 14, 230, 54, 214},
    {131, 67, 185, 121, 141, 77, 181, 117, 128, 64, 186, 122, 142, 78, 182, 118},
    {35, 195, 19, 249, 45, 205, 29, 245, 32, 192, 16, 250, 46, 206, 30, 246},
    {163, 99, 147, 83, 173, 109, 157, 93, 160, 96, 144, 80, 174, 110, 158, 94},
    {11, 227, 51, 211, 7, 237, 61, 221, 8, 224, 48, 208, 4, 238, 62, 222},
    {139, 75, 179, 115, 135, 71, 189, 125, 136, 72, 176, 112, 132, 68, 190, 126},
    {43, 203, 27, 243, 39, 199, 23, 253, 40, 200, 24, 240, 36, 196, 20, 254},
    {171, 107, 155, 91, 167, 103, 151, 87, 168, 104, 152, 88, 164, 100, 148, 84},
};

using namespace packing;

void holdYOffset(CNewRaster& engine, float* yOffset) {
    const int clamped = clampYOffset(yOffset);
    if (clamped > 0) engine.debugOutput("PLVRaster - SetPixel - Y offset Error +");
    if (clamped < 0) engine.debugOutput("PLVRaster - SetPixel - Y offset Error - ");
}

uint16_t ditherTerm(int x, int y, int32_t noise) {
    // The product is a 32-bit integer in the printer's arithmetic; its low
    // 32 bits are kept so that even a saturated noise stays defined.
    const int64_t product = static_cast<int64_t>(kDitherTable[y & 15][x & 15]) * noise;
    const int32_t product32 = static_cast<int32_t>(static_cast<uint32_t>(product & 0xFFFFFFFF));
    return static_cast<uint16_t>((floorDiv128(product32) - noise) & 0xFFFF);
}

uint8_t subPlaneMask(int q) {
    uint8_t mask = 0;
    for (int p = 0; p < kSubPlanes; ++p)
        if (kSubPlaneLevelBit[p] == 0 || (q & kSubPlaneLevelBit[p]) != 0) mask |= static_cast<uint8_t>(1u << p);
    return mask;
}

uint16_t loadCompensation(uint32_t n, double parasiticResistance) {
    // The head line sags with the dots that are off; the value lifts it back.
    const float off = static_cast<float>(static_cast<int32_t>(kPanelImageRows) - static_cast<int32_t>(n));
    const float value = (1.0f - (off / 640.0f) * static_cast<float>(parasiticResistance)) * 65535.0f;
    return static_cast<uint16_t>(static_cast<uint32_t>(truncToInt(value)) & 0xFFFF);
}

int64_t dotUnitIndex(int lineRecord, int64_t r) {
    const int64_t lineUnits = static_cast<int64_t>(kLineBytes / 2) * lineRecord;
    if (r < kEvenUnitRows) return lineUnits + 12 + 2 * (r / 16);
    return lineUnits + 1 + 2 * ((r - kEvenUnitRows) / 16);
}

int32_t yOffsetRows(float yOffset) { return truncToInt(yOffset); }

int clampYOffset(float* yOffset) {
    const int32_t s = yOffsetRows(*yOffset);
    if (s > kMaxYOffset) {
        *yOffset = static_cast<float>(kMaxYOffset);
        return 1;
    }
    if (s < -kMaxYOffset) {
        *yOffset = -static_cast<float>(kMaxYOffset);
        return -1;
    }
    return 0;
}

namespace packing {

void forEachLinkedGroup(WorkerPool& pool, int groups,
                        const std::function<void(int group, int slot, const GroupLink& link)>& pack) {
    // Each counter on a cache line of its own: the group that publishes
    // it and the one that waits for it share nothing else.
    struct alignas(64) Rows {
        std::atomic<int> done{0};
    };
    const std::unique_ptr<Rows[]> rows(new Rows[groups + 1]);
    const std::unique_ptr<int16_t[]> carries(new int16_t[static_cast<std::size_t>(groups + 1) * kPanelImageRows]);
    std::fill_n(carries.get(), kPanelImageRows, int16_t{0});  // nothing comes from left of the panel
    rows[0].done.store(kPanelImageRows, std::memory_order_relaxed);
    forEachBandInSlots(pool, groups, [&](int g, int slot) {
        const GroupLink link{carries.get() + static_cast<std::ptrdiff_t>(g) * kPanelImageRows, &rows[g].done,
                             carries.get() + static_cast<std::ptrdiff_t>(g + 1) * kPanelImageRows, &rows[g + 1].done};
        try {
            pack(g, slot, link);
        } catch (...) {
            // The groups behind would wait for rows that never come.
            link.rowsOut->store(kPanelImageRows, std::memory_order_release);
            throw;
        }
    });
}

}  // namespace packing

KernelForm packForm(KernelForm ceiling) {
    if (useAvx512(ceiling)) return KernelForm::Avx512;
    if (useAvx2(ceiling)) return KernelForm::Avx2;
    if (useSse2(ceiling)) return KernelForm::Sse2;
    return KernelForm::Portable;
}

std::size_t packScratchBytes(KernelForm ceiling, const WorkerPool* pool) {
    if (pool != nullptr && pool->threads() <= 1) pool = nullptr;
    std::size_t bytes = 0;
    switch (packForm(ceiling)) {
#if PLV_X86_FORMS
        case KernelForm::Avx512:
            bytes = packScratchBytesAvx512(pool);
            break;
        case KernelForm::Avx2:
            bytes = packScratchBytesAvx2(pool);
            break;
#endif
#if PLV_SSE2_FORMS
        case KernelForm::Sse2:
            bytes = packScratchBytesSse2();
            break;
#endif
        default:
            break;
    }
    return bytes + kScratchAlignment;  // room to align whatever the caller has
}

void packPanelFast(int16_t* plane, int stride, uint8_t* panel, int32_t noise, int shift, double parasiticResistance,
                   KernelForm ceiling, PlaneAfter after, WorkerPool* pool, uint8_t* scratch) {
    const LoadTable loads(parasiticResistance);
    if (pool != nullptr && pool->threads() <= 1) pool = nullptr;
    std::unique_ptr<uint8_t[]> own;
    if (scratch == nullptr && packForm(ceiling) != KernelForm::Portable) {
        own.reset(new uint8_t[packScratchBytes(ceiling, pool)]);
        scratch = own.get();
    }
    if (scratch != nullptr) scratch = alignScratch(scratch);
    switch (packForm(ceiling)) {
#if PLV_X86_FORMS
        case KernelForm::Avx512:
            packPanelAvx512(plane, stride, panel, noise, shift, loads, after, pool, scratch);
            return;
        case KernelForm::Avx2:
            packPanelAvx2(plane, stride, panel, noise, shift, loads, after, pool, scratch);
            return;
#endif
#if PLV_SSE2_FORMS
        case KernelForm::Sse2:
            packPanelSse2(plane, stride, panel, noise, shift, loads, scratch);
            return;
#endif
        default:
            (void)after;
            (void)pool;
            packPanelPortable(plane, stride, panel, noise, shift, loads);
            return;
    }
}

}  // namespace plv

bool CNewRaster::set_pixel(uint8_t* panel, int y, int x, int q, uint32_t* counters, float* yOffset) {
    try {
        if (panel == nullptr) {
            debugOutput("PLVRaster - SetPixel - NULL buffer");
            return false;
        }
        plv::holdYOffset(*this, yOffset);
        const int64_t r = static_cast<int64_t>(y) + plv::yOffsetRows(*yOffset);
        // Rows shifted above the first dot row fall off the panel.
        if (r < 0) return true;
        const int64_t i = plv::dotUnitIndex(plv::kPanelColumns - 1 - x, r);
        if (i < 0) {
            debugOutput("PLVRaster - SetPixel - index -");
            return false;
        }
        // A row beyond the last dot row would land in the next sub-plane.
        if (i >= plv::kPanelDotUnits || r >= plv::kPanelDotRows) {
            debugOutput("PLVRaster - SetPixel - index +");
            return false;
        }
        const std::ptrdiff_t byte = static_cast<std::ptrdiff_t>(2 * i) + ((r & 15) >= 8 ? 1 : 0);
        const uint8_t bit = plv::dotMask(static_cast<int>(r));
        const uint8_t mask = plv::subPlaneMask(q);
        for (int p = 0; p < plv::kSubPlanes; ++p) {
            if (mask & (1u << p)) {
                panel[byte + plv::kSubPlaneBytes * p] |= bit;
                ++counters[p];
            }
        }
        return true;
    } catch (...) {
        trace("CNewRaster::set_pixel - Exception: %ld\n", plv::lastErrorCode());
        return false;
    }
}

bool plv::packPanel(CNewRaster& engine, int16_t* plane, uint8_t* panel, int32_t noise, float* yOffset,
                    PlaneAfter after) {
    EngineBytes scratch(engine);
    try {
        if (panel == nullptr) return engine.set_pixel(panel, 0, 0, 0, nullptr, yOffset);
        if (plane == nullptr || yOffset == nullptr || !engine.cardSizeSupported()) {
            engine.trace("CNewRaster::convertK - no plane or unsupported card size\n");
            return false;
        }
        // The first pixel's set_pixel would clamp the offset and report it
        // once; the whole panel then packs with the same shift.
        holdYOffset(engine, yOffset);
        WorkerPool& pool = engine.workers();
        KernelForm ceiling = engine.formCeiling();
        // The bands' buffers in the engine's working memory, off the
        // caller's (and the workers') stack. Without memory for them the
        // plain form packs the same panel with a line's levels only.
        scratch.reset(engine.acquireScratch(packScratchBytes(ceiling, &pool)));
        if (!scratch) ceiling = KernelForm::Portable;
        packPanelFast(plane, engine.cardWidth, panel, noise, yOffsetRows(*yOffset), engine.ParasiticResistance,
                      ceiling, after, &pool, scratch ? scratch.get() : nullptr);
        return true;
    } catch (...) {
        engine.trace("CNewRaster::convertK - Exception: %ld\n", lastErrorCode());
        return false;
    }
}

bool CNewRaster::convertK(int16_t* plane, uint8_t* panel, int32_t noise, float* yOffset) {
    return plv::packPanel(*this, plane, panel, noise, yOffset, plv::PlaneAfter::Diffused);
}
