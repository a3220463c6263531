/*
 * Draws seeded random cards, gives the same pixels to the engine and to refMasks and refCode, and
 * demands byte-for-byte equal masks. The reference helpers share file-level state: W and H must
 * hold the card size before they run, refMasks sets W2 and H2 for the contour walk, and refCode
 * fills the bilevel plane bl. Both references edit one plane in place while scanning it, so the
 * order of scans and passes is part of the expected result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/CNewRaster.h"

// The resin masks and the code mask against plain versions written one
// pixel at a time: a fresh histogram per window, the contour walk, the
// erase and the spread in scan order; the barcode passes and the
// two-dimensional pass with every block scored afresh.
namespace {
using namespace std;
typedef vector<uint8_t> B;
uint8_t cl8(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
// ---------------- masks
static int W, H;
static uint8_t lumaF(const uint8_t *p) {
  float r = (float)p[0] * 0.299f;
  float g = (float)p[1] * 0.587f;
  float b = (float)p[2] * 0.114f;
  float s = r + g;
  s = s + b;
  return (uint8_t)(int)s;
}
// Fills T so that a pixel is a candidate when G < T: 16 accepts levels 0 to 15, 0 accepts none.
// The decision comes from the 16 by 16 window with the pixel in its ninth row and column, so W and
// H must be at least 16.
static void thrMap(const uint8_t *G, uint8_t *T) {
  uint32_t h[256];
  for (int r = 0; r <= H - 16; r++)
    for (int c = 0; c <= W - 16; c++) {
      int y = r + 8, x = c + 8;
      if (G[y * W + x] >= 16) {
        T[y * W + x] = 0;
        continue;
      }
      memset(h, 0, sizeof h);
      for (int a = r; a < r + 16; a++)
        for (int b = c; b < c + 16; b++)
          h[G[a * W + b]]++;
      // m1 and m2 are the two highest counts among levels 0 to 15. Skipping i1 rather than its
      // count lets m2 equal m1.
      uint32_t m1 = 0;
      int i1 = 0;
      for (int b = 0; b < 16; b++)
        if (h[b] > m1) {
          m1 = h[b];
          i1 = b;
        }
      uint32_t m2 = 0;
      for (int b = 0; b < 16; b++)
        if (b != i1 && h[b] > m2)
          m2 = h[b];
      uint32_t m3 = 0;
      for (int b = 16; b < 64; b++)
        m3 = max(m3, h[b]);
      uint32_t s15 = 0;
      for (int b = 0; b < 16; b++)
        s15 += h[b];
      long rest = (long)s15 - (long)(m1 + m2);
      // S cannot be 0: the window contains its own centre pixel, which is below 16 here.
      float S = 0;
      for (int b = 0; b < 40; b++)
        S += (float)h[b];
      float acc = 0;
      for (int b = 0; b < 40; b++)
        if (h[b] > 0) {
          float p = (float)h[b] / S;
          acc += logf(p) * p;
        }
      // Entropy in bits over levels 0 to 39, times 15. Eight equally common levels give 3 bits, so
      // 45, and pass the limit of 50; sixteen give 60 and fail.
      float E = acc / logf(2.0f);
      E = -E;
      E = E * 15.0f;
      uint8_t v = 0;
      if (h[255] > 160)
        v = 16;
      else if (rest < (long)(m1 + m2) && (E < 50.0f || m1 > 5 * m3))
        v = 16;
      T[y * W + x] = v;
    }
  // Border pixels have no full window. They copy the nearest computed threshold, raised to at
  // least 2, so levels 0 and 1 are candidates there whatever the window said.
  auto L = [&](uint8_t v) { return (uint8_t)max<int>(v, 2); };
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      bool iy = y >= 8 && y <= H - 8, ix = x >= 8 && x <= W - 8;
      if (iy && ix)
        continue;
      int yy = y < 8 ? 8 : (y > H - 8 ? H - 8 : y);
      int xx = x < 8 ? 8 : (x > W - 8 ? W - 8 : x);
      T[y * W + x] = L(T[yy * W + xx]);
    }
}
// Directions run clockwise from straight up: adding 1 turns 45 degrees clockwise, adding 4
// reverses.
static const int DR[8] = {-1, -1, 0, 1, 1, 1, 0, -1},
                 DC[8] = {0, 1, 1, 1, 0, -1, -1, -1};
static int W2, H2;
// Records one contour step; e is the brightest unset pixel among the eight neighbours and the four
// pixels two steps away. A pixel passed twice counts twice in vis and es, so their quotient is a
// mean per step.
static void visit(int r, int c, const B &g, const B &s, B &ct, int &vis,
                  int &es) {
  int e = 0;
  auto smp = [&](int a, int b) {
    if (s[a * W2 + b] == 0 && g[a * W2 + b] > e)
      e = g[a * W2 + b];
  };
  smp(r - 1, c - 1);
  smp(r - 1, c);
  smp(r - 1, c + 1);
  smp(r, c - 1);
  smp(r, c + 1);
  smp(r + 1, c - 1);
  smp(r + 1, c);
  smp(r + 1, c + 1);
  // One pixel of padding covers the neighbours but not a reach of two, hence the bounds checks.
  if (r - 2 >= 0)
    smp(r - 2, c);
  if (r + 2 < H2)
    smp(r + 2, c);
  if (c + 2 < W2)
    smp(r, c + 2);
  if (c - 2 >= 0)
    smp(r, c - 2);
  ct[r * W2 + c] = 1;
  vis++;
  es += e;
}
// Walks one contour and sums its turns; the sign tells an outer contour from a hole. Two pixels
// side by side, started at the left one, give 2 + 4 = 6; the rim of a one-pixel hole in a solid
// area gives -9.
static void trace(int sr, int sc, const B &s, const B &g, B &ct, int &turn,
                  int &vis, int &es) {
  int cr = sr, cc = sc, d = 5, miss = 0;
  bool hf = false;
  int fr = 0, fc = 0, fd = 0;
  turn = vis = es = 0;
  bool lone = false;
  for (;;) {
    int nr = cr + DR[d], nc = cc + DC[d];
    // Ends when the first step is about to repeat, with the same target and direction. Stopping at
    // the start pixel alone would cut short shapes that pass through it twice.
    if (hf && nr == fr && nc == fc && d == fd)
      break;
    // Only a pixel without set neighbours gets here, since after a step the pixel just left is
    // found on the eighth try at the latest. turn stays 0.
    if (miss >= 9) {
      lone = true;
      break;
    }
    if (s[nr * W2 + nc] == 0) {
      d = (d + 1) % 8;
      miss++;
      continue;
    }
    if (!hf) {
      hf = true;
      fr = nr;
      fc = nc;
      fd = d;
    }
    visit(nr, nc, g, s, ct, vis, es);
    // Going straight on costs three misses: after a step right (2) the search starts at 7 and
    // passes 7, 0 and 1. More misses mean a clockwise turn, fewer an anticlockwise one.
    turn += miss - 3;
    cr = nr;
    cc = nc;
    miss = 0;
    d = (d + 5) % 8;
  }
  if (lone)
    visit(sr, sc, g, s, ct, vis, es);
}
static void refMasks(const uint8_t *img, bool grey, B &core, B &spread) {
  int N = W * H;
  B G(N);
  for (int i = 0; i < N; i++)
    G[i] = grey ? img[i] : lumaF(img + 3 * i);
  B T(N, 0xEE);
  thrMap(G.data(), T.data());
  core.assign(N, 0);
  for (int i = 0; i < N; i++)
    core[i] = G[i] < T[i];
  W2 = W + 2;
  H2 = H + 2;
  // The padding lets the walk and the fill read neighbours unguarded, and its level of 255 makes
  // the card's edge count as a bright surrounding.
  B g(W2 * H2, 255), s(W2 * H2, 0), ct(W2 * H2, 0);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      g[(y + 1) * W2 + x + 1] = G[y * W + x];
      s[(y + 1) * W2 + x + 1] = core[y * W + x];
    }
  // y begins in the padding row, where s is 0, so the row below it is never read.
  for (int x = 1; x <= W2 - 2; x++)
    for (int y = H2 - 1; y >= 1; y--) {
      if (s[y * W2 + x] == 1 && s[(y + 1) * W2 + x] == 0 &&
          ct[y * W2 + x] == 0) {
        int t, v, e;
        trace(y, x, s, g, ct, t, v, e);
        // A hole contour erases nothing. An outer one whose mean is 60 or less erases its whole
        // eight-connected component; ct keeps its marks, so an erased contour pixel can still take
        // part in the spread.
        if (t >= 0) {
          float q = (float)e / (float)v;
          if (!(q > 60.0f)) {
            vector<pair<int, int>> st;
            s[y * W2 + x] = 0;
            st.push_back({y, x});
            static const int OR[8] = {0, 1, 1, 1, 0, -1, -1, -1},
                             OC[8] = {1, 1, 0, -1, -1, -1, 0, 1};
            while (!st.empty()) {
              auto p = st.back();
              st.pop_back();
              for (int k = 0; k < 8; k++) {
                int a = p.first + OR[k], b = p.second + OC[k];
                if (s[a * W2 + b] == 1) {
                  st.push_back({a, b});
                  s[a * W2 + b] = 0;
                }
              }
            }
          }
        }
      }
    }
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      core[y * W + x] = s[(y + 1) * W2 + x + 1];
  for (int x = 1; x <= W2 - 2; x++)
    for (int y = H2 - 1; y >= 1; y--) {
      // The spread feeds itself: a contour pixel set by an earlier block and still ahead in the
      // scan spreads in its turn. Working on a copy could give a smaller mask.
      if (ct[y * W2 + x] == 1 && s[y * W2 + x] == 1) {
        int M = 0;
        for (int a = -1; a <= 1; a++)
          for (int b = -1; b <= 1; b++)
            M = max<int>(M, g[(y + a) * W2 + x + b]);
        if (M > 40)
          for (int a = max(y - 2, 0); a <= min(y + 2, H2 - 1); a++)
            for (int b = max(x - 2, 0); b <= min(x + 2, W2 - 1); b++)
              s[a * W2 + b] = 1;
      }
    }
  spread.assign(N, 0);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      spread[y * W + x] = s[(y + 1) * W2 + x + 1];
}

// ---------------- code mask
static B bl;
static bool dk(int y, int x) { return bl[y * W + x] != 0; }
// The vertical pass reads bars along x, each bar a run of rows; the
// horizontal pass is the same with rows and columns swapped. `along` is
// the coordinate the bars follow one another in, `across` the one a bar
// spans.
struct Axis {
  bool vertical;
  int alongSize() const { return vertical ? W : H; }
  int acrossSize() const { return vertical ? H : W; }
  int at(int along, int across) const {
    return vertical ? across * W + along : along * W + across;
  }
  bool dark(int along, int across) const { return bl[at(along, across)] != 0; }
};
// The probed pixel itself is not examined, so a light probe inside a bar still yields the whole
// run, and one in the open yields lo == hi.
static void run(const Axis &ax, int along, int across, int &lo, int &hi) {
  lo = hi = across;
  while (lo >= 1 && ax.dark(along, lo - 1))
    lo--;
  while (hi <= ax.acrossSize() - 2 && ax.dark(along, hi + 1))
    hi++;
}
// Counts consecutive lines whose runs through mid are identical. lo and hi change only when a line
// is accepted, so after a failure they may keep the caller's values. span is one less than the
// length in pixels: a run of 32 gives 31 and passes, 31 gives 30 and does not.
static void mBar(const Axis &ax, int mid, int start, int &count, int &span,
                 int &lo, int &hi) {
  count = 0;
  span = 0;
  if (start >= ax.alongSize())
    return;
  for (;;) {
    int k = count, a = start + k, rl, rh;
    run(ax, a, mid, rl, rh);
    int h = rh - rl;
    // A following line with a different run of two or more pixels spoils the whole bar; a light
    // line has h == 0 and merely ends it.
    if (k >= 1 && h >= 1 && (rl != lo || rh != hi)) {
      count = 0;
      span = 0;
      return;
    }
    if (h > 30) {
      count = k + 1;
      span = h;
      lo = rl;
      hi = rh;
    }
    if (start + count >= ax.alongSize() || h <= 30)
      return;
  }
}
struct Bar {
  int first, last, lo, hi, g;  // along: first..last; across: lo..hi
};
static void barPass(const Axis &ax, B &mask) {
  vector<Bar> L;
  for (int x = 1; x <= W - 2; x++)
    for (int y = 1; y <= H - 2; y++) {
      // Reads the live plane, so clearing one barcode can expose the start pixel of another.
      if (!(dk(y, x) && !dk(y, x - 1) && !dk(y - 1, x) && !dk(y - 1, x - 1)))
        continue;
      L.clear();
      int s = ax.vertical ? x : y, mid = ax.vertical ? y : x;
      int minLo = 0, maxHi = 0, lo = mid, hi = mid;
      for (;;) {
        int cnt, span;
        mBar(ax, mid, s, cnt, span, lo, hi);
        // A bar 10 lines wide with span 33 has ratio 3.3 and ends the chain. Later bars need to
        // line up, within one pixel, at only one end.
        if (!(cnt >= 1 && (double)span / (double)cnt >= 3.5 &&
              (L.empty() || abs(lo - minLo) <= 1 || abs(hi - maxHi) <= 1)))
          break;
        L.push_back({s, s + cnt - 1, lo, hi, 0});
        if (L.size() == 1) {
          minLo = lo;
          maxHi = hi;
        } else {
          minLo = min(minLo, lo);
          maxHi = max(maxHi, hi);
        }
        mid = (lo + hi) / 2;
        // Line s + cnt already ended the bar, so counting starts one further on. A bar at 50, two
        // wide, before a two-line gap gives g = 1: the gap ends at 53 and the next bar starts at
        // 54.
        int g = 0;
        for (int a = s + cnt + 1; a < ax.alongSize() && g < 50 && !ax.dark(a, mid);
             a++)
          g++;
        L.back().g = s + cnt + g;
        s = s + cnt + g + 1;
        if (g == 50 || L.size() == 1000)
          break;
      }
      if (L.size() >= 11) {
        // Each bar is marked with its following gap at its own height, the last one without a gap.
        // The plane is cleared over the whole bounding box instead, which hides it from later
        // starts and passes.
        for (size_t k = 0; k < L.size(); k++) {
          int e = k + 1 == L.size() ? L[k].last : L[k].g;
          for (int a = L[k].first; a <= e && a < ax.alongSize(); a++)
            for (int c = L[k].lo; c <= L[k].hi; c++)
              mask[ax.at(a, c)] = 1;
        }
        for (int a = max(0, L[0].first); a <= min(ax.alongSize() - 1, L.back().last); a++)
          for (int c = max(0, minLo); c <= min(ax.acrossSize() - 1, maxHi); c++)
            bl[ax.at(a, c)] = 0;
      }
    }
}
static int px(int r, int c) { return bl[r * W + c]; }
// h[len] counts runs of len + 1 pixels that end inside the block. A row run needs its closing edge
// repeated in the two rows above; a column run counts once, or twice when its edge continues in
// the two columns to the left. The score is the largest count for lengths 2 to 10.
static int score(int r0, int c0, int n, int w) {
  int h[30] = {0};
  for (int r = r0 + 2; r <= r0 + n - 1; r++) {
    int v = px(r, c0), len = 0;
    for (int c = c0 + 1; c <= c0 + w - 1; c++) {
      if (px(r, c) == v) {
        len++;
        continue;
      }
      if (px(r - 1, c - 1) == v && px(r - 1, c) != v && px(r - 2, c - 1) == v &&
          px(r - 2, c) != v && len < 30)
        h[len]++;
      v = px(r, c);
      len = 0;
    }
  }
  for (int c = c0 + 2; c <= c0 + w - 1; c++) {
    int v = px(r0, c), len = 0;
    for (int r = r0 + 1; r <= r0 + n - 1; r++) {
      if (px(r, c) == v) {
        len++;
        continue;
      }
      if (len < 30)
        h[len] += (px(r - 1, c - 1) == v && px(r, c - 1) != v &&
                   px(r - 1, c - 2) == v && px(r, c - 2) != v)
                      ? 2
                      : 1;
      v = px(r, c);
      len = 0;
    }
  }
  int best = 0;
  for (int k = 1; k <= 9; k++)
    best = max(best, h[k]);
  if (w <= 5)
    return h[0] >= 200 ? 0 : best;
  int D = 0;
  for (int c = c0 + 2; c <= c0 + w - 4; c++)
    for (int r = r0 + 2; r <= r0 + n - 3; r++) {
      if (px(r, c) != px(r, c + 1) && px(r - 1, c - 1) != px(r - 1, c) &&
          px(r - 2, c - 2) != px(r - 2, c - 1) &&
          px(r, c) == px(r - 1, c - 1) && px(r, c) == px(r - 2, c - 2))
        D++;
      if (px(r, c) != px(r, c + 1) && px(r - 1, c + 1) != px(r - 1, c + 2) &&
          px(r - 2, c + 2) != px(r - 2, c + 3) &&
          px(r, c) == px(r + 1, c + 1) && px(r, c) == px(r + 2, c + 2))
        D++;
    }
  if (h[0] >= 200 || D >= 8)
    return 0;
  return best;
}
// Pixels off the card are skipped, so a strip wholly outside passes, which is what stops grow at
// the edge.
static bool uni(int c0, int c1, int r0, int r1, int v) {
  for (int c = c0; c <= c1; c++)
    for (int r = r0; r <= r1; r++) {
      if (r < 0 || r >= H || c < 0 || c >= W)
        continue;
      if (px(r, c) != v)
        return false;
    }
  return true;
}
struct Bx {
  int l, r, t, b;
};
// Moves each side out from the block's centre until the 11-line strip beginning there is all v.
// Moving one side lengthens the strips of others, hence the repeated rounds. A side can end just
// off the card, at -1, W or H.
static Bx grow(int fr, int fc, int s, int v) {
  int h = s / 2;
  Bx x{fc + h, fc + h, fr + h, fr + h};
  for (int k = 0; k < 3; k++) {
    while (!uni(x.l, x.r, x.t - 10, x.t, v))
      x.t--;
    while (!uni(x.l, x.r, x.b, x.b + 10, v))
      x.b++;
    while (!uni(x.l - 10, x.l, x.t, x.b, v))
      x.l--;
    while (!uni(x.r, x.r + 10, x.t, x.b, v))
      x.r++;
  }
  return x;
}
static void pass2d(B &mask) {
  int s = W / 8, h = s / 2;
  // With h at 0 the offset loops below would never advance.
  if (h < 1)
    return;
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 8; j++) {
      int gr = W * i / 8, gc = W * j / 8;
      if (!(gr >= 0 && gc >= 0 && gr + s <= H && gc + s <= W))
        continue;
      // A 128-wide card has s = 16, where at most 14 * 7 row runs and 14 * 7 * 2 column counts add
      // up to 294, so no block passes.
      if (score(gr, gc, s, s) <= 400)
        continue;
      int best = 0, br = 0, bc = 0;
      for (int dy = -h; dy <= h; dy += h)
        for (int dx = -h; dx <= h; dx += h) {
          int r = i * s + dy, c = j * s + dx;
          if (r >= 0 && c >= 0 && r + s <= H && c + s <= W) {
            int sc = score(r, c, s, s);
            if (sc > best) {
              best = sc;
              br = r;
              bc = c;
            }
          }
        }
      if (best == 0)
        continue;
      // Tries a light and a dark surrounding and keeps the rectangle with the shorter diagonal, b
      // on a tie.
      Bx a = grow(br, bc, s, 0), b = grow(br, bc, s, 1);
      long long da = (long long)(a.r - a.l) * (a.r - a.l) +
                     (long long)(a.t - a.b) * (a.t - a.b),
                db = (long long)(b.r - b.l) * (b.r - b.l) +
                     (long long)(b.t - b.b) * (b.t - b.b);
      Bx x = da < db ? a : b;
      x.l++;
      x.r--;
      x.t++;
      x.b--;
      // After the inset, a side on the card's edge means that no uniform strip was met before it.
      // This break also drops the remaining blocks of row i, while the continues above drop a
      // single block.
      if (x.t == 0 || x.l == 0 || x.r == W - 1 || x.b == H - 1)
        break;
      int rl = H - s - 1, cl = W - s - 1;
      auto cl_ = [](int v, int lo, int hi) {
        return v < lo ? lo : (v > hi ? hi : v);
      };
      int R[4] = {x.t, x.t, x.b - s, x.b - s},
          C[4] = {x.l, x.r - s, x.l, x.r - s};
      bool ok = true;
      // All four corner blocks must score at least 300; clamping keeps them on the card.
      for (int k = 0; k < 4 && ok; k++)
        ok = score(cl_(R[k], 0, rl), cl_(C[k], 0, cl), s, s) >= 300;
      if (!ok)
        break;
      for (int r = max(0, x.t); r <= min(H - 1, x.b); r++)
        for (int c = max(0, x.l); c <= min(W - 1, x.r); c++) {
          bl[r * W + c] = 0;
          mask[r * W + c] = 1;
        }
    }
}
static void refCode(const uint8_t *img, bool grey, B &mask) {
  int N = W * H;
  mask.assign(N, 0);
  bl.assign(N, 0);
  for (int i = 0; i < N; i++)
    bl[i] = grey ? img[i] < 128
                 : (img[3 * i] < 128 && img[3 * i + 1] < 128 &&
                    img[3 * i + 2] < 128);
  // The order matters: each pass sees the plane as the earlier ones cleared it.
  barPass(Axis{true}, mask);
  barPass(Axis{false}, mask);
  pass2d(mask);
}

// Everything drawn derives from rng, so adding or moving a draw changes this card and the ones
// after it.
static void drawCard(mt19937 &rng, B &g, int w, int h) {
  g.assign(w * h, (rng() % 4 == 0) ? rng() % 256 : 255);
  int n = 5 + rng() % 40;
  for (int k = 0; k < n; k++) {
    int t = rng() % 6;
    int x0 = rng() % w, y0 = rng() % h;
    int ww = 1 + rng() % (w / 3 + 1), hh = 1 + rng() % (h / 3 + 1);
    int lvl = (rng() % 3 == 0) ? rng() % 256 : (rng() % 2 ? rng() % 20 : 0);
    for (int y = y0; y < min(h, y0 + hh); y++)
      for (int x = x0; x < min(w, x0 + ww); x++) {
        uint8_t v = lvl;
        if (t == 1)
          v = ((x / 4 + y / 4) % 2) ? 0 : 255; // checker
        else if (t == 2)
          v = ((x - x0) % 4 < 2) ? 0 : 255; // bars
        else if (t == 3)
          v = rng() % 40; // photo-like dark
        else if (t == 4)
          v = ((y - y0) % 5 < 2) ? 0 : 255; // lying bars
        else if (t == 5)
          v = (rng() % 7 == 0) ? 0 : g[y * w + x]; // sparse dots
        (void)0;
        g[y * w + x] = v;
      }
  }
  if (rng() % 2) {
    // The ranges straddle the limits of barPass: 9 to 14 bars around the minimum of 11, lengths of
    // 28 to 62 around 32, and gaps of up to 60 around 51. The bars share y0, so one end lines up.
    int bars = 9 + rng() % 6;
    int x = 2 + rng() % 20, y0 = 2 + rng() % 10, hh = 32 + rng() % 30;
    bool lying = rng() % 2;
    int base = rng() % 2;
    for (int b = 0; b < bars; b++) {
      int bw = 1 + rng() % 3, gap = 1 + rng() % (rng() % 8 == 0 ? 60 : 4);
      int hb = base ? hh - (int)(rng() % 5) : hh + (int)(rng() % 3) - 1;
      for (int u = x; u < x + bw; u++)
        for (int v = y0; v < y0 + hb; v++) {
          int yy = lying ? u : v, xx = lying ? v : u;
          if (yy < h && xx < w && yy >= 0 && xx >= 0)
            g[yy * w + xx] = 0;
        }
      x += bw + gap;
    }
  }
  if (rng() % 2) {
    int s = w / 8;
    int sz = s + rng() % (s + 1);
    int x0 = rng() % w, y0 = rng() % h;
    int m = 2 + rng() % 3;
    // A single draw seeds a separate generator, so the square's area does not change how far rng
    // advances.
    mt19937 r2(rng());
    for (int y = y0; y < min(h, y0 + sz); y++)
      for (int x = x0; x < min(w, x0 + sz); x++) {
        g[y * w + x] = (r2() % 2) ? 0 : 255;
      }
    // blocky modules
    for (int y = y0; y < min(h, y0 + sz); y++)
      for (int x = x0; x < min(w, x0 + sz); x++) {
        // Copying in place works because a cell's top left pixel maps to itself.
        int my = y0 + ((y - y0) / m) * m, mx = x0 + ((x - x0) / m) * m;
        g[y * w + x] = g[my * w + mx];
      }
  }
}
} // namespace

TEST(AuditResinAnalysis, MasksMatchPlainVersionsOnRandomCards) {
  mt19937 rng(777);
  const int sizes[][2] = {{40, 30}, {64, 48}, {128, 80}, {128, 96}, {200, 130}, {1024, 640}};
  // Counts cards with a non-empty code mask; without it, masks that are equal but empty throughout
  // would pass.
  int marked = 0;
  for (int it = 0; it < 64; ++it) {
    const int si = it < 60 ? it % 5 : 5;
    W = sizes[si][0];
    H = sizes[si][1];
    B g;
    drawCard(rng, g, W, H);
    const bool grey = rng() % 2 != 0;
    B img;
    if (grey) {
      img = g;
    } else {
      img.resize(3 * W * H);
      for (int i = 0; i < W * H; ++i) {
        const int d = static_cast<int>(rng() % 3);
        img[3 * i] = g[i];
        // Green stays within 2 of red and blue within 1, so the channels of a pixel can fall on
        // different sides of 128. cl8 stops values from wrapping at 0 and 255.
        img[3 * i + 1] = cl8(g[i] + static_cast<int>(rng() % 5) - 2);
        img[3 * i + 2] = cl8(g[i] + (d - 1));
      }
    }
    CNewRaster engine;
    engine.SetCardSize(W, H);
    // 0xAA is neither 0 nor 1, so a pixel the engine leaves unwritten shows up as a mismatch.
    B core(W * H, 0xAA), spread(W * H, 0xAA);
    engine.findResinMasks(img.data(), grey, core.data(), spread.data());
    B wantCore, wantSpread;
    refMasks(img.data(), grey, wantCore, wantSpread);
    ASSERT_EQ(wantCore, core) << "card " << it;
    ASSERT_EQ(wantSpread, spread) << "card " << it;
    B code(W * H, 0xAA), wantCode;
    engine.findCodeMask(img.data(), grey, code.data());
    refCode(img.data(), grey, wantCode);
    ASSERT_EQ(wantCode, code) << "card " << it;
    marked += std::count(code.begin(), code.end(), 1) > 0;
  }
  EXPECT_GE(marked, 4); // some of the cards hold codes that are found
}
