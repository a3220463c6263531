#include "fuzz_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "engine/CNewRaster.h"

namespace plvfuzz {

// Past the end every read gives 0, so callers need no length check.
uint8_t Input::byte() { return pos_ < size_ ? data_[pos_++] : 0; }

uint32_t Input::u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
}

// Kinds 4 to 7 give small steps of 1/16 from -8 to 7.9375. With the input used up the kind is 0,
// so every further value is NaN.
double Input::value() {
    const uint8_t kind = byte();
    switch (kind % 8) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return (kind & 8) ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        case 2: {
            uint64_t bits = (static_cast<uint64_t>(u32()) << 32) | u32();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case 3: return static_cast<int32_t>(u32()) * 1e3;
        default: return (static_cast<int>(byte()) - 128) / 16.0;
    }
}

namespace {

// The harness's files live in a folder of its own, made on first use with
// a name nobody else can have taken (mkdtemp, readable by this user only)
// and removed with everything in it when the process ends, so that hours
// of fuzzing leave nothing in the temporary folder.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "plvraster-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("plvraster fuzz: no scratch folder");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

const ScratchFolder& scratch() {
    static const ScratchFolder folder;
    return folder;
}

}  // namespace

std::string writeTemp(const char* tag, const uint8_t* data, std::size_t size) {
    std::string path = scratch().file(tag);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

void randomTuning(CNewRaster& e, Input& in) {
    for (auto& row : e.channelParams) {
        double* fields[] = {&row.Scale, &row.Bias, &row.UserScale, &row.UserBias, &row.Sharp, &row.Noise,
                            &row.Erosion, &row.HGF, &row.HLF, &row.SGF, &row.SLF, &row.Spread};
        for (double* f : fields) *f = in.value();
        for (double& k : row.Kernel) k = in.value();
    }
    double* settings[] = {&e.pixelBlendUnsharpRadius, &e.pixelBlendUnsharpAmount, &e.ParasiticResistance,
                          &e.WrinkleDarkThreshold,    &e.WrinkleSizeThreshold,    &e.WrinkleAppliedScale,
                          &e.WrinkleXfactor};
    for (double* s : settings) *s = in.value();
    // A blur radius beyond a few dozen passes is legal but slow: with the
    // coverage hooks and the sanitizers one card of a huge radius ran past
    // the fuzzer's one-minute limit. That such radii (an infinite one
    // included) end with the settled blur is the unit tests' to show; here
    // they are held to 16 passes (the shipped setting is 4). NaN and radii
    // up to 16 pass as they are.
    if (e.pixelBlendUnsharpRadius > 16) {
        if (std::isfinite(e.pixelBlendUnsharpRadius)) in.byte();  // the byte the seeds spend here
        e.pixelBlendUnsharpRadius = 16;
    }
}

void linearLuts(CNewRaster& e) {
    static std::string color, black;
    if (color.empty()) {
        std::string c, b;
        for (int v = 0; v < 256; ++v) {
            // Falls from 16320 at v = 0 to 0 at v = 255, so darker input gives more ink.
            const int level = (255 - v) * 64;
            c += std::to_string(level) + " " + std::to_string(level) + " " + std::to_string(level) + "\n";
            b += std::to_string(level) + "\n";
        }
        color = writeTemp("color.lut", reinterpret_cast<const uint8_t*>(c.data()), c.size());
        black = writeTemp("black.lut", reinterpret_cast<const uint8_t*>(b.data()), b.size());
    }
    // Runs on every call, because each new engine needs the paths although the files are written
    // once.
    e.SetLUTSFilePaths(color.c_str(), black.c_str());
}

std::vector<uint8_t> randomCard(Input& in, int width, int height, int bytesPerPixel) {
    std::vector<uint8_t> card(static_cast<std::size_t>(width) * height * bytesPerPixel, 255);
    const std::size_t n = in.remaining();
    if (n == 0) return card;
    const uint8_t* src = in.rest();
    // Tile the fuzzer's bytes in blocks so that shapes, bars and flat areas
    // occur, not only noise.
    const int block = 1 + src[0] % 16;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each row of blocks starts 131 bytes further on. With 16-pixel blocks and n = 100,
            // pixel (40, 20) lies in block (2, 1): 133 % 100 = 33, and its channels take bytes 33,
            // 34 and 35.
            const std::size_t cell = (static_cast<std::size_t>(y / block) * 131 + x / block) % n;
            for (int c = 0; c < bytesPerPixel; ++c)
                card[(static_cast<std::size_t>(y) * width + x) * bytesPerPixel + c] = src[(cell + c) % n];
        }
    return card;
}

const std::vector<plv::KernelForm>& everyForm() {
    static const std::vector<plv::KernelForm> forms = [] {
        std::vector<plv::KernelForm> f;
        for (plv::KernelForm ceiling : {plv::KernelForm::Portable, plv::KernelForm::Sse2, plv::KernelForm::Avx2,
                                        plv::KernelForm::Avx512, plv::KernelForm::Neon}) {
            const plv::KernelForm best = plv::bestForm(ceiling);
            if (std::find(f.begin(), f.end(), best) == f.end()) f.push_back(best);
        }
        return f;
    }();
    return forms;
}

void expectSameOnEveryForm(bool same) {
    if (!same) __builtin_trap();
}

}  // namespace plvfuzz
