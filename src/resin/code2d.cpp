// Two-dimensional codes: square areas of fine, blocky texture with straight
// vertical and horizontal edges, bounded by a plain margin. Blocks of the
// bilevel plane are rated by their run lengths, a box is grown around a
// promising block until a uniform margin surrounds it, and the texture is
// checked again at the box's four corners.
#include <cstring>

#include "engine/CNewRaster.h"
#include "resin/code_detect.h"
#include "engine/kernel_form.h"
#include "resin/mask_bits.h"
#include "resin/texture_sweep.h"

namespace plv {
namespace codes {

namespace {

// The card is cut into blocks of one eighth of its width, five block rows
// of eight.
constexpr int kBlocksAcross = 8;
constexpr int kBlockRows = 5;
// A grid block scoring above this is a candidate ...
constexpr int kCandidateScore = 400;
// ... and each corner block of its box must score at least this.
constexpr int kCornerScore = 300;
// A margin is a uniform band this many pixels deep beyond the box's edge.
constexpr int kMarginDepth = 10;
constexpr int kGrowRounds = 3;

int clampTo(int v, int lo, int hi) {
    if (v > hi) v = hi;
    return v < lo ? lo : v;
}

}  // namespace

// ---- Plain forms: the rules as they read, pixel by pixel.

int slantedEdgeCountPlain(const uint8_t* b, int W, int r0, int c0, int n, int w, int limit) {
    int d = 0;
    for (int c = c0 + 2; c <= c0 + w - 4; ++c) {
        for (int r = r0 + 2; r <= r0 + n - 3; ++r) {
            const uint8_t* p = b + static_cast<std::size_t>(r) * W + c;
            const uint8_t* up1 = p - W;
            const uint8_t* up2 = up1 - W;
            const uint8_t* down1 = p + W;
            const uint8_t* down2 = down1 + W;
            if (p[0] == p[1]) continue;
            // Stepping one column left per row upward.
            if (up1[-1] != up1[0] && up2[-2] != up2[-1] && p[0] == up1[-1] && p[0] == up2[-2]) ++d;
            // Stepping one column right per row upward, the equality taken
            // on the pixels diagonally below.
            if (up1[1] != up1[2] && up2[2] != up2[3] && p[0] == down1[1] && p[0] == down2[2]) ++d;
            if (d >= limit) return limit;
        }
    }
    return d;
}

int codeTextureScorePlain(const uint8_t* b, int W, int r0, int c0, int n, int w, int32_t* histogram) {
    for (int k = 0; k < kRunHistogramSize; ++k) histogram[k] = 0;

    // Horizontal runs, counted only where the two rows above end at the
    // same column: the straight vertical edges of code modules.
    for (int r = r0 + 2; r <= r0 + n - 1; ++r) {
        const uint8_t* row = b + static_cast<std::size_t>(r) * W;
        const uint8_t* up1 = row - W;
        const uint8_t* up2 = up1 - W;
        uint8_t v = row[c0];
        int len = 0;
        for (int c = c0 + 1; c <= c0 + w - 1; ++c) {
            if (row[c] == v) {
                ++len;
                continue;
            }
            if (up1[c - 1] == v && up1[c] != v && up2[c - 1] == v && up2[c] != v && len < kRunHistogramSize)
                ++histogram[len];
            v = row[c];
            len = 0;
        }
    }

    // Vertical runs: every run counts, twice when the two columns to the
    // left end at the same row.
    for (int c = c0 + 2; c <= c0 + w - 1; ++c) {
        const uint8_t* col = b + c;
        uint8_t v = col[static_cast<std::size_t>(r0) * W];
        int len = 0;
        for (int r = r0 + 1; r <= r0 + n - 1; ++r) {
            const uint8_t* p = col + static_cast<std::size_t>(r) * W;
            if (*p == v) {
                ++len;
                continue;
            }
            if (len < kRunHistogramSize) {
                const uint8_t* up = p - W;
                const bool straight = up[-1] == v && p[-1] != v && up[-2] == v && p[-2] != v;
                histogram[len] += straight ? 2 : 1;
            }
            v = *p;
            len = 0;
        }
    }

    if (histogram[0] >= kNoiseRuns) return 0;
    if (w <= kNarrowBlock) return mostFrequentRun(histogram);
    // Past the limit the score is 0 whatever else would be counted.
    if (slantedEdgeCountPlain(b, W, r0, c0, n, w, kSlantedEdges) >= kSlantedEdges) return 0;
    return mostFrequentRun(histogram);
}

// ---- Fast forms: the same counts, visiting only the pixels where a run
// ends; the histogram is a sum, so visiting the vertical run ends row by
// row instead of column by column gives the same counters.

namespace {

// The sweep built for the portable packer and, where the processor has it,
// for AVX2 (the whole sweep compiled for it, so that its bit counts are one
// instruction each).
template <bool kStopAtNoise>
int textureSweepPortable(const uint8_t* b, int W, int r0, int c0, int n, int w, int32_t* histogram) {
    return textureSweep<kStopAtNoise, PortablePacking>(b, W, r0, c0, n, w, histogram);
}

template <bool kStopAtNoise>
int textureScoreFast(const uint8_t* b, int W, int r0, int c0, int n, int w, int32_t* histogram, KernelForm ceiling) {
    if (w > kRowWiseWidth) return codeTextureScorePlain(b, W, r0, c0, n, w, histogram);
#if PLV_X86_FORMS
    if (codeDetectForm(ceiling) == KernelForm::Avx2) return textureSweepAvx2<kStopAtNoise>(b, W, r0, c0, n, w, histogram);
#else
    (void)ceiling;
#endif
    return textureSweepPortable<kStopAtNoise>(b, W, r0, c0, n, w, histogram);
}

// The score alone, for the search.
int blockScore(const uint8_t* b, int W, int r0, int c0, int s, int32_t* histogram, KernelForm ceiling) {
    return textureScoreFast<true>(b, W, r0, c0, s, s, histogram, ceiling);
}

}  // namespace

int codeTextureScore(const uint8_t* b, int W, int r0, int c0, int n, int w, int32_t* histogram, KernelForm ceiling) {
    return textureScoreFast<false>(b, W, r0, c0, n, w, histogram, ceiling);
}

bool isUniformBox(const uint8_t* b, int W, int H, int c0, int c1, int r0, int r1, uint8_t value) {
    // Only the pixels inside the plane count; the answer does not depend on
    // the order of the visit.
    const int cFrom = c0 < 0 ? 0 : c0;
    const int cTo = c1 > W - 1 ? W - 1 : c1;
    const int rFrom = r0 < 0 ? 0 : r0;
    const int rTo = r1 > H - 1 ? H - 1 : r1;
    for (int r = rFrom; r <= rTo; ++r) {
        const uint8_t* row = b + static_cast<std::size_t>(r) * W;
        for (int c = cFrom; c <= cTo; ++c)
            if (row[c] != value) return false;
    }
    return true;
}

CodeBox growUniformBox(const uint8_t* b, int W, int H, int firstRow, int firstColumn, int s, uint8_t value) {
    const int h = s / 2;
    CodeBox box{firstColumn + h, firstColumn + h, firstRow + h, firstRow + h};
    // Each edge moves out until the band beyond it holds only the value; a
    // band that has left the plane counts as uniform, so every edge stops
    // at one pixel outside the plane at the furthest.
    for (int round = 0; round < kGrowRounds; ++round) {
        while (!isUniformBox(b, W, H, box.left, box.right, box.top - kMarginDepth, box.top, value)) --box.top;
        while (!isUniformBox(b, W, H, box.left, box.right, box.bottom, box.bottom + kMarginDepth, value))
            ++box.bottom;
        while (!isUniformBox(b, W, H, box.left - kMarginDepth, box.left, box.top, box.bottom, value)) --box.left;
        while (!isUniformBox(b, W, H, box.right, box.right + kMarginDepth, box.top, box.bottom, value))
            ++box.right;
    }
    return box;
}

namespace {

// The rules of the pass, with the block scores taken from `score`
// (score(firstRow, firstColumn) for an s x s block;
// score.cleared(top, bottom, left, right) after the pass has cleared those
// pixels of the plane).
template <class Scorer>
void twoDimensionalPass(uint8_t* b, uint8_t* codeMask, int W, int H, Scorer& score) {
    const int s = W / kBlocksAcross;
    const int h = s / 2;
    // The search steps by half a block; a card this narrow has no room.
    if (h < 1) return;
    const auto fits = [&](long long r, long long c) { return r >= 0 && c >= 0 && r + s <= H && c + s <= W; };

    for (int i = 0; i < kBlockRows; ++i) {
        for (int j = 0; j < kBlocksAcross; ++j) {
            // The grid's rows are spaced by the width, as the columns are.
            const long long gridRow = static_cast<long long>(W) * i / kBlocksAcross;
            const long long gridColumn = static_cast<long long>(W) * j / kBlocksAcross;
            if (!fits(gridRow, gridColumn)) continue;
            if (score(static_cast<int>(gridRow), static_cast<int>(gridColumn)) <= kCandidateScore) continue;

            // The best-scoring block within half a block of the candidate.
            int best = 0;
            int bestRow = 0;
            int bestColumn = 0;
            for (int dy = -h; dy <= h; dy += h) {
                for (int dx = -h; dx <= h; dx += h) {
                    const int r = i * s + dy;
                    const int c = j * s + dx;
                    if (!fits(r, c)) continue;
                    const int rated = score(r, c);
                    if (rated > best) {
                        best = rated;
                        bestRow = r;
                        bestColumn = c;
                    }
                }
            }
            if (best == 0) continue;  // no texture near the candidate after all

            // A dark code on light ground, or a light code on dark ground:
            // the smaller box is the one whose margin was found.
            const CodeBox light = growUniformBox(b, W, H, bestRow, bestColumn, s, 0);
            const CodeBox dark = growUniformBox(b, W, H, bestRow, bestColumn, s, 1);
            const auto diagonal = [](const CodeBox& x) {
                const long long dw = static_cast<long long>(x.right) - x.left;
                const long long dh = static_cast<long long>(x.top) - x.bottom;
                return dw * dw + dh * dh;
            };
            CodeBox box = diagonal(light) < diagonal(dark) ? light : dark;
            ++box.left;
            --box.right;
            ++box.top;
            --box.bottom;

            // A box that ran off the card found no margin on that side.
            if (box.top == 0 || box.left == 0 || box.right == W - 1 || box.bottom == H - 1) break;

            // The code's texture must reach all four corners of the box.
            const int rowLimit = H - s - 1;
            const int columnLimit = W - s - 1;
            const int cornerRows[4] = {box.top, box.top, box.bottom - s, box.bottom - s};
            const int cornerColumns[4] = {box.left, box.right - s, box.left, box.right - s};
            bool corners = true;
            for (int k = 0; k < 4 && corners; ++k) {
                const int r = clampTo(cornerRows[k], 0, rowLimit);
                const int c = clampTo(cornerColumns[k], 0, columnLimit);
                corners = score(r, c) >= kCornerScore;
            }
            if (!corners) break;

            const int top = box.top < 0 ? 0 : box.top;
            const int bottom = box.bottom > H - 1 ? H - 1 : box.bottom;
            const int left = box.left < 0 ? 0 : box.left;
            const int right = box.right > W - 1 ? W - 1 : box.right;
            for (int r = top; r <= bottom; ++r) {
                const std::size_t row = static_cast<std::size_t>(r) * W;
                for (int c = left; c <= right; ++c) {
                    b[row + c] = 0;
                    codeMask[row + c] = 1;
                }
            }
            if (top <= bottom && left <= right) score.cleared(top, bottom, left, right);
        }
    }
}

// Every score taken afresh by the plain rules.
struct PlainScores {
    const uint8_t* b;
    int W;
    int s;
    int operator()(int r, int c) const {
        int32_t histogram[kRunHistogramSize];
        return codeTextureScorePlain(b, W, r, c, s, s, histogram);
    }
    void cleared(int, int, int, int) const {}
};

// Scores remembered while their blocks are unchanged. The search around
// one candidate rates blocks that the search around the next candidate,
// and the next block row, rate again (the blocks lie on a half-block
// lattice), and a box is often found again from a later candidate with the
// same corner blocks. A score reads only the pixels of its block, so a
// remembered one is exact until the pass clears a box that overlaps the
// block; the pass also accepts empty boxes, which change nothing.
class RememberedScores {
public:
    RememberedScores(const uint8_t* b, int W, int s, KernelForm ceiling) : b_(b), W_(W), s_(s), ceiling_(ceiling) {
        forgetSlots();
    }

    int operator()(int r, int c) {
        std::size_t slot = slotOf(r, c);
        for (; slots_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
            const Entry& e = entries_[slots_[slot] - 1];
            if (e.row == r && e.column == c) return e.score;
        }
        int32_t histogram[kRunHistogramSize];
        const int score = blockScore(b_, W_, r, c, s_, histogram, ceiling_);
        if (count_ < kCapacity) {  // past that, scores are taken afresh
            entries_[count_] = Entry{r, c, score};
            slots_[slot] = static_cast<uint16_t>(++count_);
        }
        return score;
    }

    // Forgets the scores of the blocks that overlap the cleared box (rows
    // top..bottom, columns left..right); the others are kept.
    void cleared(int top, int bottom, int left, int right) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < count_; ++k) {
            const Entry& e = entries_[k];
            if (e.row <= bottom && e.row + s_ - 1 >= top && e.column <= right && e.column + s_ - 1 >= left) continue;
            entries_[kept++] = e;
        }
        count_ = kept;
        forgetSlots();
        for (std::size_t k = 0; k < count_; ++k) {
            std::size_t slot = slotOf(entries_[k].row, entries_[k].column);
            while (slots_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
            slots_[slot] = static_cast<uint16_t>(k + 1);
        }
    }

private:
    struct Entry {
        int row;
        int column;
        int score;
    };
    // A pass rates at most 40 grid blocks and 13 more for each (560); the
    // table of slots stays at most half full.
    static constexpr std::size_t kCapacity = 1024;
    static constexpr int kSlotBits = 11;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

    static std::size_t slotOf(int r, int c) {
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(r)) << 32) | static_cast<uint32_t>(c);
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits));
    }
    void forgetSlots() { std::memset(slots_, 0, sizeof slots_); }

    const uint8_t* b_;
    int W_;
    int s_;
    KernelForm ceiling_;
    std::size_t count_ = 0;
    Entry entries_[kCapacity];
    uint16_t slots_[kSlots];  // entry index + 1, 0 for a free slot
};

}  // namespace

void findTwoDimensionalCodes(uint8_t* b, uint8_t* codeMask, int W, int H, KernelForm ceiling) {
    RememberedScores scores(b, W, W / kBlocksAcross, ceiling);
    twoDimensionalPass(b, codeMask, W, H, scores);
}

void findTwoDimensionalCodesPlain(uint8_t* b, uint8_t* codeMask, int W, int H) {
    PlainScores scores{b, W, W / kBlocksAcross};
    twoDimensionalPass(b, codeMask, W, H, scores);
}

}  // namespace codes
}  // namespace plv

int CNewRaster::codeTextureScore(const uint8_t* bilevel, int r0, int c0, int n, int w, int32_t* histogram) {
    int32_t scratch[plv::codes::kRunHistogramSize];
    return plv::codes::codeTextureScore(bilevel, cardWidth, r0, c0, n, w, histogram ? histogram : scratch,
                                        formCeiling());
}

bool CNewRaster::isUniformBox(const uint8_t* bilevel, int c0, int c1, int r0, int r1, uint8_t value) {
    return plv::codes::isUniformBox(bilevel, cardWidth, cardHeight, c0, c1, r0, r1, value);
}

CodeBox CNewRaster::growUniformBox(const uint8_t* bilevel, int firstRow, int firstColumn, int s, uint8_t value) {
    return plv::codes::growUniformBox(bilevel, cardWidth, cardHeight, firstRow, firstColumn, s, value);
}

void CNewRaster::findTwoDimensionalCodes(uint8_t* bilevel, uint8_t* codeMask) {
    plv::codes::findTwoDimensionalCodes(bilevel, codeMask, cardWidth, cardHeight, formCeiling());
}
