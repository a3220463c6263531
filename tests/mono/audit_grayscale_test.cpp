/*
 * Converts seeded random images with a plain reference and requires the engine's entry point and
 * each available kernel form to give identical bytes. The reference makes two passes. The first
 * turns pixels into adjusted greys and finds their lowest and highest value, which the second
 * needs before it can stretch, threshold and diffuse row by row. Each conversion starts from its
 * own copy of the input because all of them work in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"
#include "mono/grayscale_kernels.h"
#include "support/kernel_forms.h"

// The black-and-white conversion against a plain pixel-by-pixel version
// that keeps every accumulator in the image's own bytes, clamps after each
// spread and calls the steps in their natural order.
namespace {
using namespace std;
typedef vector<uint8_t> B;
// ---------------- grayscale
static uint8_t cl8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Between the passes byte 0 of a pixel holds its grey, byte 1 gathers error to add and byte 2
// error to subtract.
static void refGray(uint8_t *im, int w, int h, int bA, int cA) {
  uint8_t lo = 255, hi = 0;
  for (int i = 0; i < w * h; i++) {
    uint8_t *p = im + 3 * i;
    // The order of the additions matters: rounding can leave a sum just under a whole number,
    // which the cast then drops, so grey 128 becomes 127.
    double gd =
        ((double)p[1] * 0.587 + (double)p[0] * 0.299) + (double)p[2] * 0.114;
    int g = (int)gd;
    int a = bA;
    if (a > 100)
      a = 100;
    if (a < -100)
      a = -100;
    if (a != 0)
      g = cl8(g + (255 * a) / 100);
    // The amount passes through 16 bits, so -1 becomes 65535 and is brought back to -1 below.
    int c = (uint16_t)(int16_t)cA;
    if (c >= 257 && c <= 65535)
      c -= 65536;
    int res = g;
    if (c > 0) {
      int d = (180 * c) / 100;
      res = (int)(pow(g / 255.5, (255 - d) / 255.0) * 255.0);
    } else if (c == -100)
      res = 0;
    else if (c < 0) {
      // -100 has its own branch above because d would be -255 and the exponent would divide by
      // zero.
      int d = (255 * c) / 100;
      res = (int)(pow(g / 255.1, 255.0 / (d + 255)) * 230.0);
    }
    g = res & 0xFF;
    p[0] = g;
    p[1] = 0;
    p[2] = 0;
    lo = min<uint8_t>(lo, g);
    hi = max<uint8_t>(hi, g);
  }
  auto sp = [&](uint8_t *acc, int wt, int e) {
    *acc = cl8(*acc + (wt * e) / 32);
  };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = im + 3 * (y * w + x);
      // A single grey level skips the stretch, which would divide by hi - lo = 0.
      if (lo != hi) {
        int v = p[0];
        if (v > 248)
          p[0] = 255;
        else if (v < 7)
          p[0] = 0;
        else {
          // With lo 50, hi 150 and v 100: s = 127, t = 64, and the result is 95 + 63 = 158.
          int s = ((v - lo) * 255) / (hi - lo);
          int t = ((255 - s) * (255 - s)) / 255;
          p[0] = cl8((255 - t) / 2 + s / 2);
        }
      }
      int ideal = cl8(p[0] + p[1] - p[2]);
      bool nl = x != w - 1;
      // The forced decisions use the stretched grey without the error, while p[3] is still
      // unstretched, as its turn comes next.
      int v = p[0], b;
      if (v > 248)
        b = 255;
      else if (v < 7)
        b = 0;
      else if (nl && p[3] > v + 64)
        b = 0;
      else
        b = ideal > 127 ? 255 : 0;
      p[0] = b;
      p[1] = 0;
      p[2] = 0;
      int r = w - 1 - x;
      auto t1a = [&](int e, uint8_t *acc) {
        if (r == 0)
          return;
        if (r >= 2)
          sp(acc + 6, 4, e);
        if (r >= 1)
          sp(acc + 3, 8, e);
      };
      if (b == 255)
        t1a(255 - ideal, p + 2);
      else {
        // Black spreads twice, clamped separately, then byte 1 of the next pixel is forced to 255
        // whatever it had gathered.
        t1a(ideal, p + 1);
        t1a(255, p + 1);
        if (r >= 1)
          p[4] = 255;
      }
      if (y != h - 1) {
        uint8_t *q = im + 3 * ((y + 1) * w + x);
        int l = x;
        // Shares that fall outside the row are dropped, not redistributed.
        auto n1a = [&](int e, uint8_t *acc) {
          if (l >= 2)
            sp(acc - 6, 2, e);
          if (l >= 1)
            sp(acc - 3, 4, e);
          if (r >= 2)
            sp(acc + 6, 2, e);
          if (r >= 1)
            sp(acc + 3, 4, e);
          sp(acc, 8, e);
        };
        if (b == 255)
          n1a(255 - ideal, q + 2);
        else {
          n1a(ideal, q + 1);
          n1a(255, q + 1);
        }
      }
    }
}

} // namespace

TEST(AuditGrayscale, MatchesPlainPixelByPixelConversionOnRandomImages) {
  mt19937 rng(12345);
  for (int it = 0; it < 1500; ++it) {
    // Mostly small images; every tenth one spans several bands of the
    // vector form.
    const bool tall = it % 10 == 0;
    const int w = 1 + static_cast<int>(rng() % (tall ? 150 : 23)),
              h = 1 + static_cast<int>(rng() % (tall ? 100 : 9));
    int bA = static_cast<int>(rng() % 201) - 100,
        cA = static_cast<int>(rng() % 201) - 100;
    if (rng() % 3 == 0)
      bA = 0;
    if (rng() % 3 == 0)
      cA = 0;
    B im(3 * w * h);
    const int mode = static_cast<int>(rng() % 3);
    // Full noise, a narrow band of 100 to 159 that gets stretched, or near-black and near-white
    // values that reach the forced decisions.
    for (auto &v : im)
      v = static_cast<uint8_t>(
          mode == 0
              ? rng() % 256
              : (mode == 1 ? 100 + rng() % 60
                           : (rng() % 2 ? rng() % 20 : 235 + rng() % 21)));
    B got = im, want = im;
    CNewRaster engine;
    ASSERT_EQ(1, engine.ImageGrayScale(got.data(), 0, 0, w, h,
                                       static_cast<int16_t>(bA),
                                       static_cast<int16_t>(cA), 0));
    refGray(want.data(), w, h, bA, cA);
    ASSERT_EQ(want, got) << "w " << w << " h " << h << " brightness " << bA
                         << " contrast " << cA;
    // The portable form and, where the processor has it, the vector form.
    for (plv::KernelForm simd :
         plvtest::kernelForms(plv::mono::blackAndWhiteForm)) {
      B form = im;
      plv::mono::convertToBlackAndWhite(form.data(), w, h,
                                        static_cast<int16_t>(bA),
                                        static_cast<int16_t>(cA), simd);
      ASSERT_EQ(want, form) << "w " << w << " h " << h << " simd " << simd;
    }
  }
}
