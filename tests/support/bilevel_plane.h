// A small bilevel plane (1 = dark, 0 = light) for tests of the code and
// shape analyses: drawn from a predicate or rectangle by rectangle.
#ifndef PLVRASTER_TESTS_SUPPORT_BILEVEL_PLANE_H
#define PLVRASTER_TESTS_SUPPORT_BILEVEL_PLANE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace plvtest {

struct BilevelPlane {
    int W;
    int H;
    std::vector<uint8_t> px;

    BilevelPlane(int w, int h, const std::function<bool(int y, int x)>& dark = nullptr)
        : W(w), H(h), px(static_cast<std::size_t>(w) * h, 0) {
        if (dark)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) at(y, x) = dark(y, x) ? 1 : 0;
    }
    uint8_t* data() { return px.data(); }
    uint8_t& at(int y, int x) { return px[static_cast<std::size_t>(y) * W + x]; }
    void fill(int top, int left, int rows, int columns, uint8_t v = 1) {
        for (int y = top; y < top + rows; ++y)
            for (int x = left; x < left + columns; ++x) at(y, x) = v;
    }
    // The plane with rows and columns exchanged.
    BilevelPlane transposed() const {
        BilevelPlane t(H, W);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) t.at(x, y) = px[static_cast<std::size_t>(y) * W + x];
        return t;
    }
};

inline long countOnes(const std::vector<uint8_t>& v) {
    long n = 0;
    for (uint8_t b : v) n += b == 1;
    return n;
}

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_SUPPORT_BILEVEL_PLANE_H
