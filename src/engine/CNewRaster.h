// The engine: every piece of state of the library and every operation on
// it. The exports hold one instance; C++ code (tests, the command-line
// tool) may create as many independent ones as it likes.
//
// Each subsystem implements its own methods in its own directory:
//   engine/   construction, setters, trace hook, buffers, parameter file
//   lookup/   lookup files and their application
//   pipeline/ enhancement, thermal smear, packing, yellow panel, wrinkle,
//             colour span
//   panels/   overlay, two-image and black dye rasterizers
//   resin/    resin black panel and its analyses
//   mono/     monochrome tools
#ifndef PLVRASTER_ENGINE_CNEWRASTER_H
#define PLVRASTER_ENGINE_CNEWRASTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/kernel_form.h"
#include "engine/row_bands.h"
#include "engine/worker_pool.h"
#include "engine/working_pool.h"

namespace plv {

constexpr int kChannelCount = 17;
constexpr int kKernelTaps = 13;
constexpr int kLutTables = 4;
constexpr int kLutEntries = 256;
constexpr int kChannelNameField = 20;

// Channel numbers, the index into the channel table.
enum Channel : int {
    kChY = 0, kChM, kChC, kChKd, kChK, kChKdiff, kChKhalf, kChKp, kChKwt, kChO, kChO2,
    kChKt, kChKm, kChKdiffm, kChKhalfm, kChKpm, kChKtm
};
// The two resin modes of the resin black rasterizer; they select rows but
// have none of their own.
constexpr uint32_t kResinMode17 = 17;
constexpr uint32_t kResinMode18 = 18;

// The 17 channel names, each held in a 20-character field.
extern const char kChannelNames[kChannelCount][kChannelNameField];

}  // namespace plv

// One channel's tuning row: 25 doubles, in the order of the process
// parameter file's fields.
struct ChannelParams {
    double Scale;
    double Bias;
    double UserScale;
    double UserBias;
    double Sharp;
    double Noise;
    double Erosion;
    double HGF;
    double HLF;
    double SGF;
    double SLF;
    double Spread;
    double Kernel[plv::kKernelTaps];
};

// Result of one contour walk.
struct TraceResult {
    int32_t turnSum;
    int32_t visits;
    int32_t edgeSum;
};

// An inclusive box of pixels.
struct CodeBox {
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
};

class CNewRaster {
public:
    // Receives the engine's messages: the trace hook's formatted text and
    // the packing stage's debugger messages. Off by default: the engine
    // then discards every message.
    using MessageSink = std::function<void(const char* message)>;

    // Receives the resin panel's masks as its analyses made them from the
    // card (code areas, shape cores, shapes with their spread; one byte a
    // pixel, `count` each), once per call in a resin mode, before the
    // separation uses them: what a caller that shows the separation would
    // otherwise compute a second time. Off by default.
    using ResinMaskSink = std::function<void(const uint8_t* codeMask, const uint8_t* coreMask,
                                             const uint8_t* spreadMask, std::size_t count)>;

    CNewRaster();
    virtual ~CNewRaster();
    CNewRaster(const CNewRaster&) = delete;
    CNewRaster& operator=(const CNewRaster&) = delete;

    // ---- Settings (in the order of the process parameter file's keywords)
    double pixelBlendUnsharpRadius;
    double pixelBlendUnsharpAmount;
    double ParasiticResistance;
    double WrinkleDarkThreshold;
    double WrinkleSizeThreshold;
    double WrinkleAppliedScale;
    double WrinkleXfactor;

    // ---- Channel rows, indexed by channel number
    ChannelParams channelParams[plv::kChannelCount];

    // ---- Card size in pixels
    int32_t cardWidth;
    int32_t cardHeight;

    // ---- Lookup tables: 0 Y, 1 M, 2 C, 3 Kd
    double colorLut[plv::kLutTables][plv::kLutEntries];
    bool lutsLoaded;
    std::string colorLutPath;
    std::string blackLutPath;

    // ---- Wrinkle compensation of the current card (starts switched off)
    float wrinkleCoefA;
    float wrinkleCoefB;
    float wrinkleCoefC;
    float wrinkleKnee;
    float wrinkleFloor;
    bool wrinkleActive;

    // ======================================================== engine/
    void SetCardSize(int width, int height);
    // Refuses a channel outside 0..16 (returns false, nothing changes).
    bool SetUserScaleBiases(int channel, double scale, double bias);
    void ResetAllUserScalesBiases();
    bool SetLUTSFilePaths(const char* colorPath, const char* blackPath);
    int WriteProcessParams(const char* path);
    bool ReadProcessParams(const char* path);

    // The trace hook: formats and hands the text to the message sink, or
    // discards it when there is none.
    void trace(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // A debugger message (the packing stage's diagnostics).
    void debugOutput(const char* message);
    void setMessageSink(MessageSink sink);
    void setResinMaskSink(ResinMaskSink sink);

    // Releases a buffer of this engine (a byte array) and nulls the
    // pointer; a pointer the engine does not hold out (released already,
    // or never its own) is left alone, pointer and all.
    void FreeMemory(void** buffer);
    // Allocates a buffer to hand out, from the same memory as the working
    // buffers (released buffers are kept for the next card); null when
    // there is no memory.
    uint8_t* allocateBytes(std::size_t count);
    int16_t* allocatePlane16();  // cardWidth x cardHeight 16-bit values
    // A working buffer: taken and given back inside one call, from memory
    // the engine keeps between calls (unspecified contents; null when there
    // is no memory). Counts for the failure seam like an allocation.
    uint8_t* acquireWorking(std::size_t count);
    int16_t* acquireWorkingPlane16();  // cardWidth x cardHeight 16-bit values
    // Working memory a stage can do without, taking a slower path to the
    // same output when there is none (null then): the failure seam, which
    // stands for the allocations a call fails on, does not count it.
    uint8_t* acquireScratch(std::size_t count);
    // Gives a buffer of acquireWorking or allocateBytes back (null is
    // ignored); false, and nothing done, for one the engine does not hold
    // out.
    bool releaseWorking(void* buffer);
    // Hands the working memory kept between calls back to the system.
    void releaseWorkingMemory();
    std::size_t workingMemoryKept() const;
    // Test seam: make the n-th following allocation (0 = the next) fail;
    // a negative value switches failures off.
    void failAllocationAfter(long n);
    // The card size the panel path can work with: at least 1024 x 640 and
    // small enough that width x height x 3 fits the 32-bit index arithmetic.
    bool cardSizeSupported() const;

    // The widest kernel forms this engine may run (see engine/kernel_form.h):
    // a host or a bug report can pin the path; every form gives the same
    // panels. Starts at the ceiling read when the library was loaded.
    void setFormCeiling(plv::KernelForm ceiling) { formCeiling_ = ceiling; }
    plv::KernelForm formCeiling() const { return formCeiling_; }

    // Threads for the independent work of one card (1, the default: all of
    // it on the caller's thread): its panels side by side and the row
    // bands of its row-parallel stages. Held to 1 .. plv::kMaxThreads;
    // returns the count set. Not while a call of this engine runs. The
    // output does not depend on it. The bands of a card keep no more than
    // kCardThreads threads busy, so no more than that are started.
    static constexpr int kCardThreads = plv::kMostBands;
    int setThreads(int count);
    int threads() const { return threadsWanted_; }
    // The pool of this engine's workers, started on first use.
    plv::WorkerPool& workers();
    // The row bands of a stage over `rows` rows on this engine's threads,
    // none of fewer than `leastRows` rows: one band with one thread.
    plv::RowBands rowBands(int rows, int leastRows) { return plv::rowBandsOver(workers(), rows, leastRows); }

    // ======================================================== lookup/
    int readLUTS();
    void applyLUT(const uint8_t* image, int16_t* plane, int byteOffset, int table, bool onePerPixel,
                  float coefA, float coefB, float coefC, float floor, float knee, bool wrinkle);
    void applyDefaultLUT(const uint8_t* image, int16_t* plane, int byteOffset, bool onePerPixel);

    // ======================================================== pipeline/
    void enhance(const int16_t* source, int16_t* destination, int channel);
    void thermalSmear(const int16_t* source, int16_t* destination, double HGF, double HLF, double SGF,
                      double SLF, double Spread);
    bool convertK(int16_t* plane, uint8_t* panel, int32_t noise, float* yOffset);
    bool set_pixel(uint8_t* panel, int y, int x, int q, uint32_t* counters, float* yOffset);
    double wrinkleScore(const uint8_t* image);
    // Stores the card's wrinkle values for a score (compensation on when
    // the score exceeds WrinkleSizeThreshold).
    void setWrinkleValues(double score);
    // 0 success, 1 no memory for the column profile.
    int findColorSpan(const uint8_t* image, uint32_t* first, uint32_t* last, int32_t limit);
    int Rasterize1(uint8_t* image, float* yOffset, uint8_t** yellowPanel, uint8_t** blackPanel,
                   uint32_t* panelSize, uint8_t skipResin, uint8_t* noSeparation, uint8_t whitenSeparated,
                   uint32_t unused1, uint32_t unused2, uint32_t unused3, int32_t spanLimit, uint32_t* spanFirst,
                   uint32_t* spanLast);

    // ======================================================== panels/
    // The export's entry point; forwards unchanged to rasterizeO.
    int RasterizeO(const uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize, uint8_t greyInput,
                   uint32_t channel);
    int rasterizeO(const uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize, uint8_t greyInput,
                   uint32_t channel);
    int rasterize2(const uint8_t* image, const uint8_t* overlayImage, float* yOffset, uint8_t** magentaPanel,
                   uint8_t** cyanPanel, uint8_t** overlayPanel, uint32_t* panelSize, uint32_t overlayChannel);
    int RasterizeKd(const uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize, uint8_t greyInput);

    // ======================================================== resin/
    int RasterizeKr(uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize, uint8_t* noSeparation,
                    uint8_t greyInput, uint32_t channel, uint8_t whitenSeparated, uint32_t unused1,
                    uint32_t unused2, uint32_t unused3, uint8_t solidBlackOnly, uint8_t keepRest);
    // RasterizeKr with work to start once the separation is done: the
    // card image is final then, so a panel that reads it may run beside
    // the rest of the resin panel. Called at most once, on this thread.
    int rasterizeKr(uint8_t* image, float* yOffset, uint8_t** panel, uint32_t* panelSize, uint8_t* noSeparation,
                    uint8_t greyInput, uint32_t channel, uint8_t whitenSeparated, uint8_t solidBlackOnly,
                    uint8_t keepRest, const std::function<void()>& afterSeparation);
    // Barcodes and two-dimensional codes into the code mask.
    void findCodeMask(const uint8_t* image, uint8_t greyInput, uint8_t* codeMask);
    void columnRun(const uint8_t* bilevel, int r, int c, int* top, int* bottom);
    void rowRun(const uint8_t* bilevel, int r, int c, int* left, int* right);
    void measureColumnBar(const uint8_t* bilevel, int r, int xs, int* count, int* height, int* top, int* bottom);
    void measureRowBar(const uint8_t* bilevel, int c, int ys, int* count, int* length, int* left, int* right);
    int codeTextureScore(const uint8_t* bilevel, int r0, int c0, int n, int w, int32_t* histogram);
    bool isUniformBox(const uint8_t* bilevel, int c0, int c1, int r0, int r1, uint8_t value);
    CodeBox growUniformBox(const uint8_t* bilevel, int firstRow, int firstColumn, int s, uint8_t value);
    // The third pass of findCodeMask.
    void findTwoDimensionalCodes(uint8_t* bilevel, uint8_t* codeMask);
    // Sharpening and dot screen of the black plane.
    void pixelBlendUnsharp(int16_t* black, double radius, double amount);
    void blur3x3(const int16_t* source, int16_t* destination);
    void dotScreen(const int16_t* black, int16_t* pattern);
    // Dark shapes on light ground into the core and spread masks.
    void findResinMasks(const uint8_t* image, uint8_t greyInput, uint8_t* coreMask, uint8_t* spreadMask);
    void localBlackThreshold(const uint8_t* grey, uint8_t* thresholdMap);
    void blockHistogram(const uint8_t* grey, int top, int left, int size, uint32_t* histogram);
    void refineResinMask(const uint8_t* grey, uint8_t* coreMask, uint8_t* spreadMask);
    void eraseShape(int row, int column, uint8_t* shape, int W2, int32_t visits, int32_t edgeSum);
    TraceResult traceShape(int row, int column, const uint8_t* shape, const uint8_t* greyPadded, int H2, int W2,
                           uint8_t* contour);
    void visitContourPixel(int row, int column, const uint8_t* greyPadded, const uint8_t* shape, int H2, int W2,
                           uint8_t* contour, int32_t* visits, int32_t* edgeSum);

    // ======================================================== mono/
    int ImageGrayScale(uint8_t* image, int left, int top, int width, int height, int16_t brightnessAmount,
                       int16_t contrastAmount, uint32_t unused);
    uint8_t greyLum(const uint8_t* pixel);
    uint8_t brightness(uint8_t value, int16_t amount);
    uint8_t contrast(uint8_t value, int32_t amount);
    void pixelLinerize(uint8_t* pixel, uint8_t lowest, uint8_t highest);
    uint8_t pixelIdeal(const uint8_t* pixel);
    uint8_t pixelBlkWht1(const uint8_t* pixel, uint8_t ideal, bool notLast);
    void burkesThis2(uint8_t output, uint8_t ideal, uint8_t* pixel, int right);
    void burkesThis1a(int error, uint8_t* accumulator, int right);
    void burkesNext2(uint8_t output, uint8_t ideal, uint8_t* pixelBelow, int left, int right);
    void burkesNext1a(int error, uint8_t* accumulator, int left, int right);
    uint8_t* HalfToneMono(const uint8_t* image, int32_t height, int32_t width, uint32_t* size);
    int imageHalfTone(const uint8_t* image, int inStride, uint8_t* output, int outStride, int width, int height);
    int Convert1BPPTo1Byte(const uint8_t* bits, uint32_t byteCount, uint8_t** out, uint32_t* size,
                           uint32_t polarity);

private:
    // The failure seam's verdict on the next allocation or request.
    bool allocationMayProceed();
    std::size_t planeBytes() const;

    MessageSink messageSink_;
    ResinMaskSink resinMaskSink_;
    long allocationFailCountdown_ = -1;
    plv::WorkingPool workingPool_;
    // Tasks running side by side allocate, release and report through the
    // same engine.
    mutable plv::Mutex memoryMutex_;
    plv::Mutex messageMutex_;
    int threadsWanted_ = 1;
    int workersAskedFor_ = 0;  // the pool size last started for the setting
    plv::KernelForm formCeiling_ = plv::loadedFormCeiling();
    // Last, so that the workers are joined before anything they use goes.
    plv::WorkerPool workers_;
};

#endif  // PLVRASTER_ENGINE_CNEWRASTER_H
