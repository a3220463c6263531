// Everything the tuning page can set, as one value: the process parameter
// rows and settings, the user scales and biases, and the print settings.
// It travels as JSON between the page and the server and is checked in
// full on the way in: an unknown field, a missing one, a number that is
// not finite or lies outside its range is refused with a message naming
// the field, and nothing of it is applied.
#ifndef PLVRASTER_TOOL_TUNE_VALUES_H
#define PLVRASTER_TOOL_TUNE_VALUES_H

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/CNewRaster.h"

namespace plvtool {

// The ten per-channel values of the process parameter file, in file order.
constexpr int kRowValueCount = 10;
extern const char* const kRowValueNames[kRowValueCount];
// The seven settings, in file order.
constexpr int kSettingCount = 7;
extern const char* const kSettingNames[kSettingCount];

struct TuneChannel {
    std::array<double, kRowValueCount> values{};  // Scale .. Spread
    std::array<double, plv::kKernelTaps> kernel{};
    double userScale = 1.0;
    double userBias = 0.0;
};

struct TuneValues {
    std::array<TuneChannel, plv::kChannelCount> channels{};
    std::array<double, kSettingCount> settings{};
    bool dyeBlack = false;
    bool whiten = false;
    double offset = 0.0;
    int spanLimit = 1024;
    bool useOverlay = true;  // the loaded overlay image, if any; else overlay everywhere
    std::string colorLut;    // the id of a lookup file the server offers
    std::string blackLut;
    bool gloss = true;       // the simulation shows the overlay's gloss
};

// The accepted range of a value, inclusive.
struct ValueRange {
    double min;
    double max;
};
ValueRange rowValueRange(int value);
ValueRange settingRange(int setting);
constexpr ValueRange kKernelRange{-99.999, 999.999};  // what prints within 8 characters
constexpr ValueRange kUserScaleRange{0.0, 16.0};
constexpr ValueRange kUserBiasRange{-1.0, 1.0};
constexpr ValueRange kOffsetRange{-32.0, 32.0};
constexpr ValueRange kSpanLimitRange{0.0, 1024.0};

// A value that does not pass: the field as a path ("channels.Y.Sharp")
// and why.
class ValueRefused : public std::runtime_error {
public:
    ValueRefused(std::string field, const std::string& why)
        : std::runtime_error(field + ": " + why), field_(std::move(field)) {}
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

nlohmann::json toJson(const TuneValues& values);
// Throws ValueRefused. `lutIds` are the lookup ids the server offers.
TuneValues fromJson(const nlohmann::json& json, const std::vector<std::string>& lutIds);
// Checks the ranges of the parameter part (rows, kernels, settings) and of
// the user values; throws ValueRefused.
void checkRanges(const TuneValues& values);

// The parameter part to and from an engine.
void readParams(const CNewRaster& engine, TuneValues& values);
void applyParams(const TuneValues& values, CNewRaster& engine);

// What the process parameter file holds of `values` differs from `loaded`
// in these places, compared as the file prints them; each entry
// {"field", "from", "to"}.
nlohmann::json paramChanges(const TuneValues& loaded, const TuneValues& values);
nlohmann::json userScaleChanges(const TuneValues& loaded, const TuneValues& values);

// The ranges, names and the meaning of every value (from the parameter
// file's documentation text), for the page.
nlohmann::json describeValues(const std::string& paramsDocumentation);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_TUNE_VALUES_H
