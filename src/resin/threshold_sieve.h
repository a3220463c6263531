// The row sieve of the threshold map: on rows where many windows have a
// dark centre, the windows that the count rules out are found for the
// whole row at once, sixteen level counts per column kept side by side.
#ifndef PLVRASTER_RESIN_THRESHOLD_SIEVE_H
#define PLVRASTER_RESIN_THRESHOLD_SIEVE_H

#include <cstddef>
#include <cstdint>

namespace plv {

class ThresholdSieve {
public:
    // True when this build and processor have the sieve (AVX2).
    static bool available();
    static std::size_t bytes(int width);
    // `scratch`: bytes(width) bytes, cleared here.
    ThresholdSieve(const uint8_t* grey, int width, uint8_t* scratch);

    // Sets the bit of every window of the windows row r (top row r) whose
    // dark total (levels 0..15) is four times its largest dark count or
    // more; clears the others. `rejected` gets words(width) words.
    void sieveRow(int r, uint64_t* rejected);
    static std::size_t words(int width);

private:
    void bringTo(int r);

    const uint8_t* grey_;
    std::size_t width_;
    std::size_t stride_;  // bytes per array, a whole number of vectors plus a margin of zeros
    uint8_t* arrays_;
    int top_;
};

}  // namespace plv

#endif  // PLVRASTER_RESIN_THRESHOLD_SIEVE_H
