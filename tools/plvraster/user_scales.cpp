/*
 * Turns a small text of per-channel scales and biases into an array indexed by channel number, and
 * back again. Parsing stops at the first bad line by throwing, so a caller gets either a complete,
 * range-checked set or none. The formatter writes lines the parser accepts, and the apply step
 * hands the array to the engine channel by channel.
 */
#include "user_scales.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "errors.h"
#include "output_file.h"
#include "tune_values.h"

namespace plvtool {

namespace {

bool inRange(double v, const ValueRange& r) { return std::isfinite(v) && v >= r.min && v <= r.max; }

}  // namespace

UserScales parseUserScales(const std::string& text, const std::string& name)
{
    UserScales scales{};
    // Tells a channel listed with 1 and 0 from one not listed, which scales alone cannot do.
    std::array<bool, plv::kChannelCount> seen{};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Only builds the error, so callers must throw it; number is captured by reference and
        // gives the current line.
        auto fail = [&](const std::string& problem) {
            return fileError(name, "line " + std::to_string(number) + ": " + problem);
        };
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string channel;
        if (!(fields >> channel) || channel[0] == '#') continue;
        int c = 0;
        while (c < plv::kChannelCount && channel != plv::kChannelNames[c]) ++c;
        // Must come before seen[c], since c is one past the end when no name matched.
        if (c == plv::kChannelCount) throw fail("\"" + channel + "\" is not a channel name");
        if (seen[c]) throw fail("channel " + channel + " is listed twice");
        seen[c] = true;
        // Numbers are read as the C library reads them, so that "nan" and
        // "inf" are recognised and refused rather than half read.
        std::string scaleText, biasText, rest;
        if (!(fields >> scaleText >> biasText)) throw fail("needs a channel name, a scale and a bias");
        // A trailing remark is refused too: "Y 1 0 # note" has a fourth field.
        if (fields >> rest) throw fail("has more than a channel name, a scale and a bias");
        auto toNumber = [&](const std::string& t, const char* what) {
            char* end = nullptr;
            const double v = std::strtod(t.c_str(), &end);
            // strtod stops at the first character it cannot use, so "1.5x" leaves end at "x" and
            // is refused.
            if (end == t.c_str() || *end != '\0') throw fail(std::string("the ") + what + " \"" + t + "\" is not a number");
            return v;
        };
        const double scale = toNumber(scaleText, "scale"), bias = toNumber(biasText, "bias");
        if (!inRange(scale, kUserScaleRange)) throw fail("the scale " + scaleText + " is not a number from 0 to 16");
        if (!inRange(bias, kUserBiasRange)) throw fail("the bias " + biasText + " is not a number from -1 to 1");
        scales[c] = {scale, bias};
    }
    return scales;
}

UserScales readUserScales(const std::string& path) { return parseUserScales(readWholeFile(path), path); }

std::string formatUserScales(const UserScales& scales)
{
    std::string out =
        "# plvraster user scales and biases: channel, scale (times Scale), bias (full scale, times Scale)\n";
    for (int c = 0; c < plv::kChannelCount; ++c) {
        char line[400];
        // Six decimals are kept, so 0.1234567 reads back as 0.123457.
        std::snprintf(line, sizeof line, "%s %lf %lf\n", plv::kChannelNames[c], scales[c].scale, scales[c].bias);
        out += line;
    }
    return out;
}

void applyUserScales(const UserScales& scales, CNewRaster& engine)
{
    // Unlisted channels are set too, so their 1 and 0 replace whatever the engine held.
    for (int c = 0; c < plv::kChannelCount; ++c) engine.SetUserScaleBiases(c, scales[c].scale, scales[c].bias);
}

std::string userScalesPathFor(const std::string& paramsPath)
{
    // Only the last extension is replaced: "a.b.params" gives "a.b.user-scales".
    return std::filesystem::path(paramsPath).replace_extension(".user-scales").string();
}

}  // namespace plvtool
