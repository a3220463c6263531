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
    // True when this build has the sieve (AVX2); whether it may run is
    // thresholdForm's to say.
    static bool built();
    static std::size_t bytes(int width);
    // `scratch`: bytes(width) bytes, cleared here.
    ThresholdSieve(const uint8_t* grey, int width, uint8_t* scratch);

    // For every window of the windows row r (top row r) with a dark
    // centre that is not mostly white: sets its bit in `none` when its
    // dark counts alone make it not flat black, in `black` when they make
    // it flat black, in neither when the tones 16..63 must be looked at.
    // Each gets words(width) words; bits of other windows mean nothing.
    void sieveRow(int r, uint64_t* none, uint64_t* black);
    static std::size_t words(int width);
    // The counts of the dark levels 0..15 of the window at column c of the
    // row last sieved, exact; returns its count of the tones 16..63, where
    // 255 stands for 255 or more.
    int windowCounts(int c, int16_t* levels) const;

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
