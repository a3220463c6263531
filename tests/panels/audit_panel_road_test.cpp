// The whole panel road of the single-panel and colour-card rasterizers,
// held against a second, deliberately naive model written step by step in
// the printer's arithmetic: one pixel at a time, no tiles, no vectors, no
// level maps. The rasterizers must agree with it byte for byte, on cards
// wider and taller than the panel, with shifted and clamped offsets, with
// strong kernels that drive the planes into their clamps and with noise
// large enough to wrap the 16-bit sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"

namespace {

namespace model {


// Cuts toward zero, holds values outside the int32_t range to its ends and turns NaN into 0, so
// the cast is defined for every input: -3.7 gives -3 and 5e9 gives 2147483647.
int32_t trunc32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return (int32_t)0x80000000;
    return (int32_t)v;
}

struct Row {
    double Scale, Bias, UserScale, UserBias, Sharp, Noise, Erosion, HGF, HLF, SGF, SLF, Spread;
    double Kernel[13];
};

// ---- lookup
void lookup(const uint8_t* img, int16_t* plane, int W, int H, int off, bool one, const double* table,
                   bool wrinkle, float A, float B, float C, float fl, float knee) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            long i = (long)W * y + x;
            uint8_t v = one ? img[i + off] : img[3 * i + off];
            int index = v;
            // Bytes at or above the knee keep their own index. Below it, A*v*v + B*v + C gives the
            // index, held to at least fl. The float steps must stay in this order, since another
            // order can round to a different index.
            if (wrinkle && knee > (float)v) {
                float fv = (float)v;
                float q = fv * A;
                q = q + B;
                q = q * fv;
                q = q + C;
                index = q > fl ? trunc32(q) : trunc32(fl);
                if (index < 0) index = 0;
                if (index > 255) index = 255;
            }
            int32_t e = trunc32(table[index]);
            // Only the low 16 bits are kept, so an entry of 40000 becomes -25536. The wild tables
            // reach such values.
            plane[i] = (int16_t)(uint16_t)((uint32_t)e & 0xFFFF);
        }
}
void defaultLookup(const uint8_t* img, int16_t* plane, int W, int H, int off, bool one) {
    for (long i = 0; i < (long)W * H; ++i) {
        uint8_t v = one ? img[i + off] : img[3 * i + off];
        plane[i] = (int16_t)((255 - v) * 64);
    }
}

// ---- enhance
void enhance(const int16_t* s, int16_t* d, int W, int H, const Row& r) {
    // Tap 0 is the pixel itself; the others reach one row up and down, one column left and five
    // columns right.
    static const int dy[13] = {0, 0, -1, 1, 0, 0, 0, 0, 0, 1, -1, 1, -1};
    static const int dx[13] = {0, -1, 0, 0, 1, 2, 3, 4, 5, -1, -1, 1, 1};
    double gain = r.Scale * r.UserScale;
    // UserBias is a fraction of 16383 and is multiplied by Scale; Bias counts steps of 64 and is
    // not. Scale 1, UserBias 0.05 and Bias 2 give 819.15 + 128 = 947.15.
    double offset = r.Scale * r.UserBias * 16383.0 + r.Bias * 64.0;
    std::vector<long> offs;
    std::vector<double> ws;
    for (int k = 0; k < 13; ++k)
        if (r.Kernel[k] != 0.0) {
            offs.push_back((long)dy[k] * W + dx[k]);
            // Weight and Sharp are multiplied first here, while the border path multiplies the
            // sample by the weight first. Rounding can differ between the two, so they must not be
            // merged.
            ws.push_back(r.Kernel[k] * r.Sharp);
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            long i = (long)y * W + x;
            double acc = 0.0;
            // Inside these bounds every tap lands on the panel: 1018 + 5 = 1023. They are the
            // panel's bounds even on a larger card, so at x = 1019 the tap in column 1024 counts
            // as 0 although a wide card has a sample there.
            if (y >= 1 && y <= 638 && x >= 1 && x <= 1018) {
                for (size_t t = 0; t < offs.size(); ++t) acc += s[i + offs[t]] * ws[t];
            } else {
                for (int k = 0; k < 13; ++k) {
                    int ny = y + dy[k], nx = x + dx[k];
                    double val = (ny >= 0 && ny <= 639 && nx >= 0 && nx <= 1023) ? s[(long)ny * W + nx] : 0;
                    acc += val * r.Kernel[k] * r.Sharp;
                }
            }
            // The kernel sum is limited before the pixel is added and the gain applied; limiting
            // only the final value would give other results for strong kernels.
            if (acc > 64000.0) acc = 64000.0;
            else if (acc < -64000.0) acc = -64000.0;
            acc = (acc + s[i]) * gain + offset;
            int32_t v = trunc32(acc);
            if (v >= 32767) v = 32767;
            else if (v <= -32767) v = -32767;
            d[i] = (int16_t)v;
        }
}

// ---- thermal smear
void smear(const int16_t* s, int16_t* d, int W, int H, double HGF, double HLF, double SGF, double SLF,
                  double Spread) {
    // Cells 16 to 122 each stand for six dot rows, starting at row 0; the cells around them get no
    // samples and only let heat spread past the panel's edges. Both arrays carry over from column
    // to column, so the columns must be walked in order, right to left.
    float heat[138] = {}, sink[138] = {};
    // The rightmost card column has no heat before it and passes unchanged. On a wider card the
    // walk starts beyond the panel, so column 1023 can already meet built-up heat.
    for (int y = 0; y < H; ++y) d[(long)y * W + W - 1] = s[(long)y * W + W - 1];
    for (int x = W - 2; x >= 0; --x) {
        for (int i = 0; i < 138; ++i) {
            float a = heat[i], b = sink[i];
            int32_t sum = 0;
            if (i >= 16 && i <= 122) {
                for (int j = 0; j < 6; ++j) {
                    int y = 6 * (i - 16) + j;
                    // Cell 122 would cover rows 636 to 641; the last two are skipped, yet its sum
                    // is still divided by six.
                    if (y < 640) {
                        int sv = s[(long)y * W + x];
                        sum += sv;
                        // Heat from the columns to the right is taken off before this column
                        // updates it: sample 5000 with heat 1200.9 gives 3800, and sample 800
                        // gives 0.
                        long long diff = (long long)sv - trunc32(a);
                        if (diff < 0) diff = 0;
                        if (diff > 32767) diff = 32767;
                        d[(long)y * W + x] = (int16_t)diff;
                    }
                }
            }
            float m = (float)sum / 6.0f;
            // Moves the heat towards the cell's mean by HGF * 6 / 131072. With HGF 4000 that is
            // about 0.183, so heat 200 and mean 1000 give about 346.5.
            float h = (((float)HGF * 6.0f) * 7.62939453125e-6f) * (m - a) + a;
            // f flows out of the heat cell. The sink takes a share of it and keeps SLF / 65536 of
            // its old content, while the heat cell loses all of f.
            float f = (h - b * 0.03125f) * ((float)HLF * 1.52587890625e-5f);
            sink[i] = (((float)SGF * 32.0f) * 1.52587890625e-5f) * f + ((float)SLF * 1.52587890625e-5f) * b;
            heat[i] = h - f;
        }
        float old[138];
        // Spreading must read the values from before the pass; done in place, cell i - 1 would
        // already be changed.
        std::memcpy(old, heat, sizeof old);
        for (int i = 1; i <= 136; ++i)
            heat[i] = (1.0f - (float)Spread * 2.0f) * old[i] + (old[i - 1] + old[i + 1]) * (float)Spread;
    }
}

// ---- packing
const uint8_t dith[16][16] = {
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

// Rounds down where plain division cuts toward zero: -129 by 128 gives -2, not -1.
int floordiv(int a, int b) { int q = a / b; if ((a % b != 0) && ((a < 0) != (b < 0))) --q; return q; }

struct PackMsgs { int plus = 0, minus = 0; };

// One dot of every sub-plane its level selects; rows shifted above the
// first dot row fall off the panel.
bool setPixel(uint8_t* panel, int y, int x, int q, uint32_t* cnt, float* yOff, PackMsgs& m) {
    // The check uses the truncated offset, so 32.9 passes and shifts by 32 rows, while 33 is set
    // to 32. The corrected value is stored through yOff and holds for later dots and panels.
    int s = trunc32(*yOff);
    if (s > 32) { m.plus++; *yOff = 32.0f; }
    else if (s < -32) { m.minus++; *yOff = -32.0f; }
    int r = y + trunc32(*yOff);
    if (r < 0) return true;
    // Columns are mirrored: the record of x = 1023 comes first. A record has eight sub-planes of
    // 48 words, with rows below 288 in the even words 12 to 46 and the rest in odd words from 1.
    // Word 0 stays free for the load value, and the largest shifted row, 671, lands in word 47.
    int L = 1023 - x;
    long i = r < 288 ? 384L * L + 12 + 2 * (r / 16) : 384L * L + 1 + 2 * ((r - 288) / 16);
    // Sub-plane 2 (-1) fires whatever the level; the other seven each follow one bit. Level 5
    // fires sub-planes 2, 6 and 7.
    static const int bitOf[8] = {2, 8, -1, 32, 64, 16, 4, 1};
    for (int p = 0; p < 8; ++p) {
        bool on = bitOf[p] < 0 || (q & bitOf[p]);
        if (!on) continue;
        // The first dot is the highest bit. Row 300 in column 1023 falls in word 1, byte 3, mask
        // 0x08.
        long byte = 2 * (i + 48L * p) + ((r & 15) >= 8 ? 1 : 0);
        panel[byte] |= (uint8_t)(0x80 >> (r & 7));
        cnt[p]++;
    }
    return true;
}

uint16_t loadValue(uint32_t n, double PR) {
    // With PR 0.17, 640 dots give 65535 and no dots give 54394.
    float v = (1.0f - ((float)(640 - (int)n) / 640.0f) * (float)PR) * 65535.0f;
    return (uint16_t)((uint32_t)trunc32(v) & 0xFFFF);
}

// Works in place: a pixel's quantisation error is added to neighbours that are visited later, so
// columns must run left to right and rows top to bottom.
void pack(int16_t* plane, int W, uint8_t* panel, int32_t noise, float* yOff, double PR, PackMsgs& m) {
    std::memset(panel, 0, 786432);
    for (int x = 0; x < 1024; ++x) {
        uint32_t cnt[8] = {};
        for (int y = 0; y < 640; ++y) {
            int t = dith[y % 16][x % 16];
            int32_t prod = (int32_t)((uint32_t)t * (uint32_t)noise);
            // Spreads the noise around 0: with noise 100, threshold 0 gives -100 and threshold 255
            // gives 99.
            int term = floordiv(prod, 128) - noise;
            // The sum wraps at 16 bits before it is clamped, so 32000 + 1000 becomes -32536 and
            // prints as level 0, not 127.
            int16_t v16 = (int16_t)(uint16_t)((plane[(long)y * W + x] + term) & 0xFFFF);
            int v = v16;
            // 16319 is the largest value that rounds to 127; 16320 would give 128, which does not
            // fit in the seven level bits.
            if (v >= 16319) v = 16319;
            else if (v < 0) v = 0;
            int q = (v + 64) / 128;
            if (y > 0 && y < 639 && x < 1023) {
                // Measured from the clamped value, so what the clamp cut off is not passed on. For
                // v = 200, q is 2 and e is -56; the shares are cut toward zero to -24, -10, -17
                // and -3, which loses 2 units.
                int e = v - 128 * q;
                auto add = [&](int xx, int yy, int val) {
                    long k = (long)yy * W + xx;
                    plane[k] = (int16_t)(uint16_t)((plane[k] + val) & 0xFFFF);
                };
                add(x, y + 1, e * 7 / 16);
                add(x + 1, y - 1, e * 3 / 16);
                add(x + 1, y, e * 5 / 16);
                add(x + 1, y + 1, e / 16);
            }
            setPixel(panel, y, x, q, cnt, yOff, m);
        }
        // The load values need the column's full dot counts, so they are written after its last
        // row, high byte first.
        uint8_t* rec = panel + 768L * (1023 - x);
        for (int p = 0; p < 8; ++p) {
            uint16_t lv = loadValue(cnt[p], PR);
            rec[96 * p] = lv >> 8;
            rec[96 * p + 1] = lv & 0xFF;
        }
    }
}

// Full panel: enhance, smear, pack from a lookup plane.
std::vector<uint8_t> panelFrom(std::vector<int16_t> lut, int W, int H, const Row& r, float* yOff, double PR,
                                      PackMsgs& m) {
    std::vector<int16_t> enh(lut.size()), sm(lut.size());
    enhance(lut.data(), enh.data(), W, H, r);
    smear(enh.data(), sm.data(), W, H, r.HGF, r.HLF, r.SGF, r.SLF, r.Spread);
    std::vector<uint8_t> panel(786432);
    pack(sm.data(), W, panel.data(), trunc32(r.Noise), yOff, PR, m);
    return panel;
}

// ---- wrinkle
double wrinkleScore(const uint8_t* img, int W, int H, double darkT) {
    int T = trunc32(darkT);
    int BW = W / 32, BH = H / 32;
    int best = 0;
    std::vector<uint8_t> map(BW * BH);
    for (int c = 0; c < 3; ++c) {
        for (int by = 0; by < BH; ++by)
            for (int bx = 0; bx < BW; ++bx) {
                int n = 0;
                for (int yy = 0; yy < 32; ++yy)
                    for (int xx = 0; xx < 32; ++xx) {
                        long p = (long)(by * 32 + yy) * W + bx * 32 + xx;
                        if (img[3 * p + c] < T) n++;
                    }
                // A block is dark when at least half of its 1024 samples lie under T.
                map[by * BW + bx] = n >= 512;
            }
        for (int by = 0; by <= BH - 2; ++by)
            for (int bx = 0; bx <= BW - 2; ++bx) {
                if (!map[by * BW + bx]) continue;
                int s = 1, side;
                // Grows a dark square down and to the right: s is the side known so far, and the
                // next column and row must be wholly dark. At the map's edge the side is s + 1,
                // since that last ring was dark too.
                for (;;) {
                    bool all = true;
                    for (int dd = 0; dd <= s; ++dd)
                        if (!map[(by + dd) * BW + bx + s] || !map[(by + s) * BW + bx + dd]) all = false;
                    if (all && bx + s < BW - 1 && by + s < BH - 1) { s++; continue; }
                    side = all ? s + 1 : s;
                    break;
                }
                if (side > best) best = side;
            }
    }
    return best * 32.0;
}
struct Wr { float A, B, C, knee, fl; bool on; };
Wr wrinkleValues(double score, double sizeT, double applied, double xf) {
    if (score > sizeT) {
        // The curve starts at L for byte 0 and meets the line index = v at X with slope 1, so
        // there is no step at the knee. With applied 0.8 and xf 1.1, L is 51.5 and X is 113.3.
        float L = (float)((1 - applied) * 255 + 0.5);
        float X = (float)(xf * 2 * (double)L);
        Wr w;
        w.A = L / (X * X);
        w.B = 1 - (L / X) * 2;
        w.C = L; w.fl = L; w.knee = X; w.on = true;
        return w;
    }
    return Wr{0, 1, 0, 0, 0, false};
}

// ---- colour span
void colourSpan(const uint8_t* img, int W, int H, int limit, uint32_t* first, uint32_t* last) {
    std::vector<float> p(W, 0.0f);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
            const uint8_t* px = img + 3 * ((long)y * W + x);
            float R = px[0], G = px[1], B = px[2];
            float l = (G * 0.587f + R * 0.299f) + B * 0.114f;
            // Cut to a whole number before the differences are taken. Bytes 255, 0, 0 have 76, so
            // u is about -37.4, v 157.0 and their sum 194.4.
            int L = trunc32(l) & 0xFF;
            float u = (float)(px[2] - L) * 0.492f;
            float v = (float)(px[0] - L) * 0.877f;
            float c = std::fabs(u) + std::fabs(v);
            if (c > p[x]) p[x] = c;
        }
    // Each pass reads only the former one; the two end columns keep their peaks.
    for (int pass = 0; pass < 100; ++pass) {
        std::vector<float> q = p;
        for (int i = 1; i <= W - 2; ++i) q[i] = ((2 * p[i]) + p[i - 1] + p[i + 1]) * 0.25f;
        p = q;
    }
    if (limit < 0) limit = 0;
    int left = 0, right = W - 1;
    for (;;) {
        int d = right - left;
        // The limit bounds right - left, so a span may hold limit + 1 columns. The weaker end is
        // dropped, the right one on a tie, until the span fits and both ends reach 10. If all
        // peaks are 0, it shrinks to column 0.
        if (d <= limit) {
            if (d <= 0) break;
            if (p[right] >= 10.0f && p[left] >= 10.0f) break;
        }
        if (p[right] > p[left]) left++; else right--;
    }
    *first = left; *last = right;
}

}  // namespace model

using model::Row;

double tables[4][256];

void loadTables(CNewRaster& e, std::mt19937& rng, bool wild) {
    std::uniform_real_distribution<double> jitter(-0.9, 0.9), any(-40000.0, 40000.0);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 256; ++i) {
            // Wild entries can exceed 16 bits and test the wrap; the others are the default ramp
            // plus a fraction, which tests truncation.
            tables[t][i] = wild ? any(rng) : (255 - i) * 64 + jitter(rng);
            e.colorLut[t][i] = tables[t][i];
        }
    e.lutsLoaded = true;
}

Row randomRow(std::mt19937& rng, bool strong) {
    auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    Row r{};
    r.Scale = u(0.6, 1.4);
    r.Bias = u(-20, 20);
    r.UserScale = u(0.8, 1.2);
    r.UserBias = u(-0.05, 0.05);
    r.Sharp = u(0.0, 2.0);
    r.Noise = strong ? u(-3000, 30000) : u(0, 120);
    r.HGF = u(0, 4000);
    r.HLF = u(0, 3000);
    r.SGF = u(0, 3000);
    r.SLF = u(0, 60000);
    r.Spread = u(0, 0.3);
    // About a third of the taps are zero, which exercises the skipping in enhance.
    for (double& k : r.Kernel) k = (rng() % 3 == 0) ? 0.0 : u(-1.5, 1.5) * (strong ? 8 : 1);
    return r;
}

void putRow(CNewRaster& e, int channel, const Row& r) {
    ChannelParams& p = e.channelParams[channel];
    p.Scale = r.Scale;
    p.Bias = r.Bias;
    p.UserScale = r.UserScale;
    p.UserBias = r.UserBias;
    p.Sharp = r.Sharp;
    p.Noise = r.Noise;
    // The model has no erosion step, so the engine's parameter is set to zero.
    p.Erosion = 0.0;
    p.HGF = r.HGF;
    p.HLF = r.HLF;
    p.SGF = r.SGF;
    p.SLF = r.SLF;
    p.Spread = r.Spread;
    for (int k = 0; k < 13; ++k) p.Kernel[k] = r.Kernel[k];
}

std::vector<uint8_t> randomImage(std::mt19937& rng, int w, int h, int bytesPerPixel) {
    std::vector<uint8_t> image(static_cast<size_t>(w) * h * bytesPerPixel);
    for (uint8_t& b : image) b = static_cast<uint8_t>(rng() & 255);
    // A dark corner, so that the wrinkle compensation has something to find.
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < bytesPerPixel; ++c)
                image[(static_cast<size_t>(y) * w + x) * bytesPerPixel + c] = static_cast<uint8_t>(rng() % 20);
    return image;
}

void expectSamePanel(const uint8_t* panel, const std::vector<uint8_t>& expected, const char* what) {
    ASSERT_NE(panel, nullptr) << what;
    size_t differing = 0, first = 0;
    // Runs backwards so that first ends as the lowest differing index.
    for (size_t i = expected.size(); i-- > 0;)
        if (panel[i] != expected[i]) {
            ++differing;
            first = i;
        }
    EXPECT_EQ(differing, 0u) << what << ": first differing byte " << first;
}

void release(CNewRaster& e, uint8_t* panel) {
    void* p = panel;
    e.FreeMemory(&p);
}

TEST(PanelRoadModel, BlackDyeOnAWideTallGreyCardWithALargeNegativeOffset) {
    std::mt19937 rng(2024);
    CNewRaster e;
    const int w = 1031, h = 646;
    e.SetCardSize(w, h);
    loadTables(e, rng, true);
    e.ParasiticResistance = 0.17;
    const Row row = randomRow(rng, true);
    putRow(e, 3, row);
    const auto image = randomImage(rng, w, h, 1);

    // Engine and model each correct an offset of their own.
    float offset = -50.0f, modelOffset = -50.0f;
    uint8_t* panel = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(e.RasterizeKd(image.data(), &offset, &panel, &size, 1), 1);
    std::vector<int16_t> plane(static_cast<size_t>(w) * h);
    model::lookup(image.data(), plane.data(), w, h, 0, true, tables[3], false, 1, 0, 0, 0, 0);
    model::PackMsgs messages;
    const auto expected = model::panelFrom(plane, w, h, row, &modelOffset, e.ParasiticResistance, messages);
    expectSamePanel(panel, expected, "black dye");
    EXPECT_EQ(offset, -32.0f);
    EXPECT_EQ(size, 786432u);
    release(e, panel);
}

TEST(PanelRoadModel, ColourCardYellowSpanMagentaCyanAndOverlay) {
    std::mt19937 rng(77);
    CNewRaster e;
    loadTables(e, rng, false);
    e.ParasiticResistance = 0.08;
    e.WrinkleDarkThreshold = 30.0;
    e.WrinkleSizeThreshold = 250.0;
    e.WrinkleAppliedScale = 0.8;
    e.WrinkleXfactor = 1.1;
    Row rows[17];
    for (int c = 0; c < 17; ++c) {
        rows[c] = randomRow(rng, false);
        putRow(e, c, rows[c]);
    }
    auto image = randomImage(rng, 1024, 640, 3);
    // The model reads this copy, because the engine gets the image by a non-const pointer.
    const auto original = image;
    const int limit = 700;

    // Cut to a shift of 5 rows; both offsets run on through all four panels.
    float offset = 5.7f, modelOffset = 5.7f;
    uint8_t* yellow = nullptr;
    uint32_t size = 0, first = 0, last = 0;
    ASSERT_EQ(e.Rasterize1(image.data(), &offset, &yellow, nullptr, &size, 1, nullptr, 0, 0, 0, 0, limit, &first,
                           &last),
              1);
    // The dark corner is ten blocks each way and scores 320, above the 250 set here. The values
    // found by the first call must still hold in rasterize2, so wr serves magenta and cyan too.
    const double score = model::wrinkleScore(original.data(), 1024, 640, e.WrinkleDarkThreshold);
    const model::Wr wr = model::wrinkleValues(score, e.WrinkleSizeThreshold, e.WrinkleAppliedScale, e.WrinkleXfactor);
    ASSERT_TRUE(wr.on) << "the dark corner switches the compensation on";
    EXPECT_TRUE(e.wrinkleActive);
    EXPECT_EQ(e.wrinkleCoefA, wr.A);
    EXPECT_EQ(e.wrinkleCoefB, wr.B);
    EXPECT_EQ(e.wrinkleKnee, wr.knee);
    EXPECT_EQ(e.wrinkleFloor, wr.fl);

    std::vector<int16_t> plane(1024 * 640);
    model::PackMsgs messages;
    // Yellow comes from byte 2 through table 0, magenta from byte 1 through table 1 and cyan from
    // byte 0 through table 2.
    model::lookup(original.data(), plane.data(), 1024, 640, 2, false, tables[0], wr.on, wr.A, wr.B, wr.C, wr.fl,
                  wr.knee);
    expectSamePanel(yellow, model::panelFrom(plane, 1024, 640, rows[0], &modelOffset, e.ParasiticResistance, messages),
                    "yellow");
    uint32_t modelFirst = 0, modelLast = 0;
    model::colourSpan(original.data(), 1024, 640, limit, &modelFirst, &modelLast);
    EXPECT_EQ(first, modelFirst);
    EXPECT_EQ(last, modelLast);
    release(e, yellow);

    std::vector<uint8_t> overlay(1024 * 640);
    for (uint8_t& b : overlay) b = static_cast<uint8_t>(rng() & 255);
    uint8_t *magenta = nullptr, *cyan = nullptr, *overlayPanel = nullptr;
    ASSERT_EQ(e.rasterize2(image.data(), overlay.data(), &offset, &magenta, &cyan, &overlayPanel, &size, 10), 1);
    model::lookup(original.data(), plane.data(), 1024, 640, 1, false, tables[1], wr.on, wr.A, wr.B, wr.C, wr.fl,
                  wr.knee);
    expectSamePanel(magenta, model::panelFrom(plane, 1024, 640, rows[1], &modelOffset, e.ParasiticResistance, messages),
                    "magenta");
    model::lookup(original.data(), plane.data(), 1024, 640, 0, false, tables[2], wr.on, wr.A, wr.B, wr.C, wr.fl,
                  wr.knee);
    expectSamePanel(cyan, model::panelFrom(plane, 1024, 640, rows[2], &modelOffset, e.ParasiticResistance, messages),
                    "cyan");
    // The overlay has one byte per pixel and takes the fixed ramp, without table or wrinkle remap;
    // the 10 passed above goes with parameter row 10.
    model::defaultLookup(overlay.data(), plane.data(), 1024, 640, 0, true);
    expectSamePanel(overlayPanel,
                    model::panelFrom(plane, 1024, 640, rows[10], &modelOffset, e.ParasiticResistance, messages),
                    "overlay");
    release(e, magenta);
    release(e, cyan);
    release(e, overlayPanel);
}

}  // namespace
