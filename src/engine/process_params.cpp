// The process parameter file: the tuning of every channel and the seven
// settings, exchanged with the host as text.
//
// The file has three sections, 194 lines in all:
//   17 x 10 lines   "<channel> <keyword> <value>"      (%lf, six decimals)
//   17 lines        "%6s Kernel" and 13 x "%8.3f"      (one space between)
//   7 lines         "<setting keyword> <value>"
// The reader takes the file as a stream of white-space-separated items and
// assigns values by position only; names and keywords are never compared.
#include <cctype>
#include <cstdio>
#include <memory>

#include "engine/CNewRaster.h"
#include "engine/platform.h"

namespace {

// A name or keyword item holds at most this many characters; a longer one
// fails the read it belongs to.
constexpr int kItemMaxChars = 99;

// The ten per-channel values of section 1, in file order.
struct RowValue {
    const char* keyword;
    double ChannelParams::*field;
};
constexpr RowValue kRowValues[] = {
    {"Scale", &ChannelParams::Scale}, {"Bias", &ChannelParams::Bias},       {"Sharp", &ChannelParams::Sharp},
    {"Noise", &ChannelParams::Noise}, {"Erosion", &ChannelParams::Erosion}, {"HGF", &ChannelParams::HGF},
    {"HLF", &ChannelParams::HLF},     {"SGF", &ChannelParams::SGF},         {"SLF", &ChannelParams::SLF},
    {"Spread", &ChannelParams::Spread},
};

// The seven settings of section 3, in file order, with the message a
// missing one reports.
struct Setting {
    const char* keyword;
    double CNewRaster::*field;
    const char* missing;
};
const Setting kSettings[] = {
    {"ParasiticResistance", &CNewRaster::ParasiticResistance,
     "CNewRaster::ReadProcessParams - Bad Process Parameter File - missing Parasitic Resistance\n"},
    {"WrinkleDarkThreshold", &CNewRaster::WrinkleDarkThreshold,
     "CNewRaster::ReadProcessParams - Bad Process Parameter File - missing Wrinkle Dark Threshold\n"},
    {"WrinkleSizeThreshold", &CNewRaster::WrinkleSizeThreshold,
     "CNewRaster::ReadProcessParams - Bad Process Parameter File - missing Wrinkle Size Threshold\n"},
    {"WrinkleAppliedScale", &CNewRaster::WrinkleAppliedScale,
     "CNewRaster::ReadProcessParams - Bad Process Parameter File - missing Wrinkle Applied Scale\n"},
    {"WrinkleXfactor", &CNewRaster::WrinkleXfactor,
     "CNewRaster::ReadProcessParams - Bad Process Parameter File - missing Wrinkle X_factor\n"},
    {"pixelBlendUnsharpRadius", &CNewRaster::pixelBlendUnsharpRadius,
     "CNewRaster::ReadProcessParams - Bad Process Parameter File - missing pixelBlendUnsharpRadius\n"},
    {"pixelBlendUnsharpAmount", &CNewRaster::pixelBlendUnsharpAmount,
     "CNewRaster::ReadProcessParams - Bad Process Parameter File - missing pixelBlendUnsharpAmount\n"},
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A message argument for a path that may be null.
const char* shownPath(const char* path) { return path != nullptr ? path : "(null)"; }

// Reads one name or keyword item. The item is read with a width limit, so
// no item can overrun the buffer; an item that goes on past the limit
// counts as not converted.
bool readItem(std::FILE* f) {
    static_assert(kItemMaxChars == 99, "the width of the conversion below");
    char item[kItemMaxChars + 1];
    if (std::fscanf(f, "%99s", item) != 1) return false;
    const int next = std::getc(f);
    if (next == EOF) return true;
    std::ungetc(next, f);
    return std::isspace(next) != 0;
}

// Reads one number; `value` is assigned only when it converts.
bool readNumber(std::FILE* f, double& value) {
    double v = 0.0;
    if (std::fscanf(f, "%lf", &v) != 1) return false;
    value = v;
    return true;
}

}  // namespace

int CNewRaster::WriteProcessParams(const char* path) {
    File file;
    try {
        if (path != nullptr) file.reset(std::fopen(path, "wt"));
        if (!file) {
            trace("CNewRaster::WriteProcessParams - Unable to open file:%s\n", shownPath(path));
            return 0;
        }
        std::FILE* f = file.get();
        for (int c = 0; c < plv::kChannelCount; ++c) {
            const ChannelParams& row = channelParams[c];
            for (const RowValue& v : kRowValues)
                std::fprintf(f, "%s %s %lf\n", plv::kChannelNames[c], v.keyword, row.*v.field);
        }
        for (int c = 0; c < plv::kChannelCount; ++c) {
            const ChannelParams& row = channelParams[c];
            std::fprintf(f, "%6s Kernel", plv::kChannelNames[c]);
            for (int k = 0; k < plv::kKernelTaps; ++k)
                std::fprintf(f, k + 1 < plv::kKernelTaps ? "%8.3f " : "%8.3f\n", row.Kernel[k]);
        }
        for (const Setting& s : kSettings) std::fprintf(f, "%s %lf\n", s.keyword, this->*s.field);
        // A file cut short (a full disk, a failing device) is not a
        // written file: the host must not believe its tuning was saved.
        const bool writeFailed = std::ferror(f) != 0;
        const bool closeFailed = std::fclose(file.release()) != 0;
        if (writeFailed || closeFailed) {
            trace("CNewRaster::WriteProcessParams - Unable to write file:%s\n", path);
            return 0;
        }
        return 1;
    } catch (...) {
        trace("CNewRaster::WriteProcessParams - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}

bool CNewRaster::ReadProcessParams(const char* path) {
    File file;
    try {
        if (path != nullptr) file.reset(std::fopen(path, "rt"));
        // Every row starts over, whether or not the file opened.
        for (ChannelParams& row : channelParams) row = ChannelParams{};
        ResetAllUserScalesBiases();
        if (!file) {
            trace("CNewRaster::ReadProcessParams - Unable to open file:%s\n", shownPath(path));
            return false;
        }
        std::FILE* f = file.get();

        // A read stops at its first item that does not convert, so that
        // everything after the failing item stays zero; the failure ends in
        // the catch-all like every internal failure.
        for (ChannelParams& row : channelParams) {
            for (const RowValue& v : kRowValues) {
                if (!readItem(f) || !readItem(f) || !readNumber(f, row.*v.field)) {
                    trace("CNewRaster::ReadProcessParams - Bad Process Parameter File Format\n");
                    throw false;
                }
            }
        }
        for (ChannelParams& row : channelParams) {
            bool ok = readItem(f) && readItem(f);
            for (int k = 0; ok && k < plv::kKernelTaps; ++k) ok = readNumber(f, row.Kernel[k]);
            if (!ok) {
                trace("CNewRaster::ReadProcessParams - Bad Process Parameter File Kernel Format\n");
                throw false;
            }
        }
        for (const Setting& s : kSettings) {
            if (!readItem(f) || !readNumber(f, this->*s.field)) {
                trace("%s", s.missing);
                throw false;
            }
        }
        // Anything after the last setting is ignored.
        return true;
    } catch (...) {
        trace("CNewRaster::ReadProcessParams - Exception: %ld\n", plv::lastErrorCode());
        return false;
    }
}
