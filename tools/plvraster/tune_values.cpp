/*
 * Converts one set of tuning values between its forms: the JSON exchanged with the page, the
 * TuneValues struct and the fields of an engine. Parallel tables of names, member pointers and
 * ranges drive the work, and a shared index ties them together. Incoming JSON passes through
 * fromJson, which checks its shape, types, lookup ids and ranges and throws ValueRefused at the
 * first failure; applyParams then copies values into an engine without checking them again. The
 * change lists compare two sets of values as printed text, and describeValues joins the same
 * tables to meanings parsed from a Markdown document.
 */
#include "tune_values.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace plvtool {

using nlohmann::json;

// The index into this list is also the index into kRowFields, kRowRanges and TuneChannel::values,
// so a change of order has to be made in all of them together. Index 2, for example, is "Sharp",
// &ChannelParams::Sharp and the range -16 to 16. The strings also serve as JSON keys, as parts of
// error paths and as the keys looked up in the documentation tables, so renaming one changes what
// fromJson accepts.
const char* const kRowValueNames[kRowValueCount] = {"Scale", "Bias", "Sharp", "Noise", "Erosion",
                                                    "HGF",   "HLF",  "SGF",   "SLF",   "Spread"};
// Shares its index with kSettingFields, kSettingRanges and TuneValues::settings in the same way:
// index 5 is pixelBlendUnsharpRadius in each, with the range 0 to 32.
const char* const kSettingNames[kSettingCount] = {"ParasiticResistance",  "WrinkleDarkThreshold",
                                                  "WrinkleSizeThreshold", "WrinkleAppliedScale",
                                                  "WrinkleXfactor",       "pixelBlendUnsharpRadius",
                                                  "pixelBlendUnsharpAmount"};

namespace {

// The engine's fields in the order of the names above.
constexpr double ChannelParams::*kRowFields[kRowValueCount] = {
    &ChannelParams::Scale, &ChannelParams::Bias, &ChannelParams::Sharp, &ChannelParams::Noise,
    &ChannelParams::Erosion, &ChannelParams::HGF, &ChannelParams::HLF, &ChannelParams::SGF,
    &ChannelParams::SLF, &ChannelParams::Spread};
// Pointers to members let readParams and applyParams copy the settings in a loop. An entry out of
// step with the names would still compile, since the fields are all doubles, and would load a
// value into the wrong setting.
constexpr double CNewRaster::*kSettingFields[kSettingCount] = {
    &CNewRaster::ParasiticResistance,  &CNewRaster::WrinkleDarkThreshold, &CNewRaster::WrinkleSizeThreshold,
    &CNewRaster::WrinkleAppliedScale,  &CNewRaster::WrinkleXfactor,       &CNewRaster::pixelBlendUnsharpRadius,
    &CNewRaster::pixelBlendUnsharpAmount};

// Wide enough for every sensible tuning, narrow enough that the engine's
// integer conversions stay meaningful and the writer's fixed six decimals
// still carry the value. The heat fractions are parts of 65536; Erosion is
// a grey byte; the noise amplitude is on the 14-bit ink scale.
constexpr ValueRange kRowRanges[kRowValueCount] = {
    {0.0, 16.0},      // Scale
    {-256.0, 256.0},  // Bias, 1/256 of full scale
    {-16.0, 16.0},    // Sharp
    {0.0, 16383.0},   // Noise
    {0.0, 255.0},     // Erosion
    {0.0, 65536.0},   // HGF
    {0.0, 65536.0},   // HLF
    {0.0, 65536.0},   // SGF
    {0.0, 65536.0},   // SLF
    {0.0, 1.0},       // Spread
};
constexpr ValueRange kSettingRanges[kSettingCount] = {
    {0.0, 1.0},       // ParasiticResistance
    {0.0, 256.0},     // WrinkleDarkThreshold
    {0.0, 655360.0},  // WrinkleSizeThreshold: the card's pixels
    {0.0, 1.0},       // WrinkleAppliedScale
    {0.0, 16.0},      // WrinkleXfactor
    {0.0, 32.0},      // pixelBlendUnsharpRadius
    {0.0, 32.0},      // pixelBlendUnsharpAmount
};

std::string describeRange(const ValueRange& r)
{
    std::ostringstream out;
    out << "must lie between " << r.min << " and " << r.max;
    return out.str();
}

// Throws unless v is finite and within r, both ends included. A Scale of 20 in channel Y gives
// "channels.Y.Scale: 20 is out of range: it must lie between 0 and 16"; ValueRefused puts the
// field in front.
void checkRange(double v, const ValueRange& r, const std::string& field)
{
    // This has to come before the range test: NaN compares false with both limits and would pass
    // it.
    if (!std::isfinite(v)) throw ValueRefused(field, "is not a finite number");
    if (v < r.min || v > r.max) {
        std::ostringstream why;
        why << v << " is out of range: it " << describeRange(r);
        throw ValueRefused(field, why.str());
    }
}

// A JSON object with exactly the keys `names`; throws on any other.
void expectKeys(const json& object, const std::set<std::string>& names, const std::string& field)
{
    if (!object.is_object()) throw ValueRefused(field, "must be an object");
    // Unknown keys are looked for before missing ones, so a misspelt "Sharpp" is reported under
    // the name that was sent and not as a missing "Sharp". With an empty `field`, which stands for
    // the top level, the key is named without a leading dot.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!names.count(it.key()))
            throw ValueRefused(field.empty() ? it.key() : field + "." + it.key(), "is not a known field");
    for (const std::string& n : names)
        if (!object.contains(n)) throw ValueRefused(field.empty() ? n : field + "." + n, "is missing");
}

// Accepts JSON integers as well as fractions and turns both into a double; a number inside a
// string is refused. The range is left to the caller.
double number(const json& j, const std::string& field)
{
    // JSON has no NaN or infinity; a number too large for a double reads
    // as infinity and is refused here with the rest.
    if (!j.is_number()) throw ValueRefused(field, "must be a number");
    const double v = j.get<double>();
    if (!std::isfinite(v)) throw ValueRefused(field, "is not a finite number");
    return v;
}

// Takes only a JSON true or false; 0 and 1 are refused and not converted.
bool boolean(const json& j, const std::string& field)
{
    if (!j.is_boolean()) throw ValueRefused(field, "must be true or false");
    return j.get<bool>();
}

std::string text(const json& j, const std::string& field)
{
    if (!j.is_string()) throw ValueRefused(field, "must be a string");
    return j.get<std::string>();
}

// Formats v and drops the padding that a width in the format puts in front: 1.5 with "%8.3f"
// becomes "   1.500" and is returned as "1.500".
std::string printed(const char* format, double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    std::string s(buffer);
    const std::size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? s : s.substr(first);
}

// The exact key set of one channel's JSON object: the table's names plus the three that toJson
// writes separately. A key added to the row in toJson must be added here too, or fromJson refuses
// what toJson produced.
std::set<std::string> channelKeys()
{
    std::set<std::string> keys(std::begin(kRowValueNames), std::end(kRowValueNames));
    keys.insert({"Kernel", "UserScale", "UserBias"});
    return keys;
}

}  // namespace

// The index is not checked; it must lie in 0 to kRowValueCount - 1, and settingRange likewise
// needs one below kSettingCount.
ValueRange rowValueRange(int value) { return kRowRanges[value]; }
ValueRange settingRange(int setting) { return kSettingRanges[setting]; }

// Writes the shape that fromJson demands, key for key, so the two must change together. Values are
// copied as they are, with no range check.
json toJson(const TuneValues& v)
{
    json channels = json::object();
    for (int c = 0; c < plv::kChannelCount; ++c) {
        json row = json::object();
        const TuneChannel& ch = v.channels[c];
        for (int k = 0; k < kRowValueCount; ++k) row[kRowValueNames[k]] = ch.values[k];
        row["Kernel"] = ch.kernel;
        row["UserScale"] = ch.userScale;
        row["UserBias"] = ch.userBias;
        channels[plv::kChannelNames[c]] = std::move(row);
    }
    json settings = json::object();
    for (int s = 0; s < kSettingCount; ++s) settings[kSettingNames[s]] = v.settings[s];
    json print = {{"black", v.dyeBlack ? "dye" : "resin"},
                  {"whiten", v.whiten},
                  {"offset", v.offset},
                  {"spanLimit", v.spanLimit},
                  {"useOverlay", v.useOverlay},
                  {"colorLut", v.colorLut},
                  {"blackLut", v.blackLut},
                  {"gloss", v.gloss}};
    return {{"channels", channels}, {"settings", settings}, {"print", print}};
}

// Fills a local TuneValues and returns it only when every check has passed, so a throw leaves the
// caller with nothing half read. Each object goes through expectKeys before its members are read,
// because operator[] on a const json requires the key to exist.
TuneValues fromJson(const json& j, const std::vector<std::string>& lutIds)
{
    TuneValues v;
    expectKeys(j, {"channels", "settings", "print"}, "");
    std::set<std::string> names;
    for (int c = 0; c < plv::kChannelCount; ++c) names.insert(plv::kChannelNames[c]);
    expectKeys(j["channels"], names, "channels");
    const std::set<std::string> rowKeys = channelKeys();
    for (int c = 0; c < plv::kChannelCount; ++c) {
        const std::string base = std::string("channels.") + plv::kChannelNames[c];
        const json& row = j["channels"][plv::kChannelNames[c]];
        expectKeys(row, rowKeys, base);
        TuneChannel& ch = v.channels[c];
        for (int k = 0; k < kRowValueCount; ++k)
            ch.values[k] = number(row[kRowValueNames[k]], base + "." + kRowValueNames[k]);
        const json& kernel = row["Kernel"];
        // The length is checked before the loop below, since indexing a const JSON array past its
        // end is undefined.
        if (!kernel.is_array() || kernel.size() != std::size_t(plv::kKernelTaps))
            throw ValueRefused(base + ".Kernel", "must be a list of 13 numbers");
        for (int t = 0; t < plv::kKernelTaps; ++t)
            ch.kernel[t] = number(kernel[t], base + ".Kernel." + std::to_string(t));
        ch.userScale = number(row["UserScale"], base + ".UserScale");
        ch.userBias = number(row["UserBias"], base + ".UserBias");
    }
    expectKeys(j["settings"], std::set<std::string>(std::begin(kSettingNames), std::end(kSettingNames)),
               "settings");
    for (int s = 0; s < kSettingCount; ++s)
        v.settings[s] = number(j["settings"][kSettingNames[s]], std::string("settings.") + kSettingNames[s]);

    const json& p = j["print"];
    expectKeys(p, {"black", "whiten", "offset", "spanLimit", "useOverlay", "colorLut", "blackLut", "gloss"},
               "print");
    const std::string black = text(p["black"], "print.black");
    if (black != "resin" && black != "dye") throw ValueRefused("print.black", "must be \"resin\" or \"dye\"");
    v.dyeBlack = black == "dye";
    v.whiten = boolean(p["whiten"], "print.whiten");
    v.offset = number(p["offset"], "print.offset");
    checkRange(v.offset, kOffsetRange, "print.offset");
    const double span = number(p["spanLimit"], "print.spanLimit");
    checkRange(span, kSpanLimitRange, "print.spanLimit");
    // The range check has already held span to 0 to 1024, so the conversion to int cannot
    // overflow. 12.0 is accepted as 12, while 12.5 is refused and not rounded.
    if (span != std::floor(span)) throw ValueRefused("print.spanLimit", "must be a whole number of columns");
    v.spanLimit = int(span);
    v.useOverlay = boolean(p["useOverlay"], "print.useOverlay");
    v.gloss = boolean(p["gloss"], "print.gloss");
    // Both lookup choices take the same path: the text is stored in v and must then equal one of
    // lutIds exactly. An empty lutIds therefore refuses any choice.
    for (auto [key, target] : {std::pair<const char*, std::string*>{"colorLut", &v.colorLut}, {"blackLut", &v.blackLut}}) {
        *target = text(p[key], std::string("print.") + key);
        bool known = false;
        for (const std::string& id : lutIds) known = known || id == *target;
        if (!known) throw ValueRefused(std::string("print.") + key, "is not one of the offered lookup files");
    }
    // The loops above tested the parameter numbers only for type and finiteness; their ranges are
    // checked here, after the print settings. A document with both a bad offset and a bad Scale is
    // thus refused for the offset.
    checkRanges(v);
    return v;
}

// Works on a filled struct, so it also suits values that did not come from JSON. It does not cover
// offset, spanLimit or the lookup ids, which fromJson checks itself.
void checkRanges(const TuneValues& v)
{
    for (int c = 0; c < plv::kChannelCount; ++c) {
        const std::string base = std::string("channels.") + plv::kChannelNames[c];
        const TuneChannel& ch = v.channels[c];
        for (int k = 0; k < kRowValueCount; ++k)
            checkRange(ch.values[k], kRowRanges[k], base + "." + kRowValueNames[k]);
        for (int t = 0; t < plv::kKernelTaps; ++t)
            checkRange(ch.kernel[t], kKernelRange, base + ".Kernel." + std::to_string(t));
        checkRange(ch.userScale, kUserScaleRange, base + ".UserScale");
        checkRange(ch.userBias, kUserBiasRange, base + ".UserBias");
    }
    for (int s = 0; s < kSettingCount; ++s)
        checkRange(v.settings[s], kSettingRanges[s], std::string("settings.") + kSettingNames[s]);
}

// Overwrites the rows, kernels and settings of v and leaves its user scales, user biases and print
// settings as they were; a caller who wants those changed must set them separately.
void readParams(const CNewRaster& engine, TuneValues& v)
{
    for (int c = 0; c < plv::kChannelCount; ++c) {
        const ChannelParams& row = engine.channelParams[c];
        for (int k = 0; k < kRowValueCount; ++k) v.channels[c].values[k] = row.*kRowFields[k];
        for (int t = 0; t < plv::kKernelTaps; ++t) v.channels[c].kernel[t] = row.Kernel[t];
    }
    for (int s = 0; s < kSettingCount; ++s) v.settings[s] = engine.*kSettingFields[s];
}

// Unlike readParams, this also hands each channel's user scale and bias to the engine. It checks
// nothing, so the values must have passed checkRanges first. The print settings are not applied
// here.
void applyParams(const TuneValues& v, CNewRaster& engine)
{
    for (int c = 0; c < plv::kChannelCount; ++c) {
        ChannelParams& row = engine.channelParams[c];
        const TuneChannel& ch = v.channels[c];
        for (int k = 0; k < kRowValueCount; ++k) row.*kRowFields[k] = ch.values[k];
        for (int t = 0; t < plv::kKernelTaps; ++t) row.Kernel[t] = ch.kernel[t];
        engine.SetUserScaleBiases(c, ch.userScale, ch.userBias);
    }
    for (int s = 0; s < kSettingCount; ++s) engine.*kSettingFields[s] = v.settings[s];
}

// Compares printed text and not the doubles, so a difference too small to show is no change:
// 0.1234561 and 0.1234564 both print as 0.123456 under "%lf". Kernel taps are compared to three
// decimals, so 0.1231 and 0.1234 count as equal. The result is an empty array when nothing
// differs.
json paramChanges(const TuneValues& loaded, const TuneValues& v)
{
    json changes = json::array();
    auto compare = [&changes](const std::string& field, const char* format, double from, double to) {
        const std::string a = printed(format, from), b = printed(format, to);
        if (a != b) changes.push_back({{"field", field}, {"from", a}, {"to", b}});
    };
    for (int c = 0; c < plv::kChannelCount; ++c) {
        const std::string name = plv::kChannelNames[c];
        for (int k = 0; k < kRowValueCount; ++k)
            compare(name + " " + kRowValueNames[k], "%lf", loaded.channels[c].values[k], v.channels[c].values[k]);
        for (int t = 0; t < plv::kKernelTaps; ++t)
            compare(name + " Kernel " + std::to_string(t), "%8.3f", loaded.channels[c].kernel[t],
                    v.channels[c].kernel[t]);
    }
    for (int s = 0; s < kSettingCount; ++s) compare(kSettingNames[s], "%lf", loaded.settings[s], v.settings[s]);
    return changes;
}

// Kept apart from paramChanges because these two values are not held by the parameter file. The
// comparison is again on the printed six decimals.
json userScaleChanges(const TuneValues& loaded, const TuneValues& v)
{
    json changes = json::array();
    for (int c = 0; c < plv::kChannelCount; ++c) {
        const std::string name = plv::kChannelNames[c];
        for (auto [key, from, to] :
             {std::tuple<const char*, double, double>{"UserScale", loaded.channels[c].userScale, v.channels[c].userScale},
              {"UserBias", loaded.channels[c].userBias, v.channels[c].userBias}}) {
            const std::string a = printed("%lf", from), b = printed("%lf", to);
            if (a != b) changes.push_back({{"field", name + " " + key}, {"from", a}, {"to", b}});
        }
    }
    return changes;
}

namespace {

std::string trim(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The cells of a Markdown table row "| a | b | c |".
std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    // Starts past the leading bar, so the line must begin with one. "| a | b |" yields "a" and
    // "b"; text after the last bar is dropped, and an empty cell is kept as "" so that later cells
    // hold their positions.
    std::size_t start = 1;
    while (start < line.size()) {
        const std::size_t bar = line.find('|', start);
        if (bar == std::string::npos) break;
        out.push_back(trim(line.substr(start, bar - start)));
        start = bar + 1;
    }
    return out;
}

// The paragraph text of the section headed `heading` up to its first list
// or the next heading.
std::string sectionText(const std::string& doc, const std::string& heading)
{
    std::istringstream in(doc);
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inside) break;
            // The whole line must match the heading. A "### " line does not count as a heading
            // here, as its third character is not a space, and inside the section it would be
            // taken as text.
            inside = line == "## " + heading;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("- ", 0) == 0) break;
        const std::string t = trim(line);
        // Blank lines before the text are skipped, but the first one after it ends the search, so
        // just the first paragraph is returned, its lines joined by single spaces.
        if (t.empty()) {
            if (!out.empty()) break;
            continue;
        }
        out += (out.empty() ? "" : " ") + t;
    }
    return out;
}

}  // namespace

// Names and ranges come from the tables above and the meanings from `doc`, so a value that the
// document does not mention is still listed, with an empty meaning.
json describeValues(const std::string& doc)
{
    // The documentation's tables: "| `Key` | role | ..." for the channel
    // values and "| `Setting` | value | role |" for the settings.
    std::map<std::string, std::string> rowMeaning, settingMeaning;
    std::istringstream in(doc);
    std::string line;
    const std::set<std::string> rowNames(std::begin(kRowValueNames), std::end(kRowValueNames));
    const std::set<std::string> settingNames(std::begin(kSettingNames), std::end(kSettingNames));
    while (std::getline(in, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        const std::vector<std::string> c = cells(line);
        // A usable key cell has at least one character between its two backticks. The next line
        // strips those: "`Scale`" has 7 characters, and substr(1, 5) leaves "Scale".
        if (c.size() < 2 || c[0].size() < 3) continue;
        const std::string key = c[0].substr(1, c[0].size() - 2);
        if (rowNames.count(key)) {
            std::string meaning = c[1];
            // The shipped figures are added only when the row has all five cells: key, role, dye,
            // resin and overlay. A shorter row still gives its role.
            if (c.size() >= 5)
                meaning += ". Shipped: dye " + c[2] + "; resin " + c[3] + "; overlay " + c[4];
            rowMeaning[key] = meaning;
        } else if (settingNames.count(key) && c.size() >= 3) {
            // In a settings row the value comes before the role, so the cells are swapped here to
            // put the meaning first. If a key appears in several rows, the last one wins.
            settingMeaning[key] = c[2] + ". Shipped: " + c[1];
        }
    }
    // Each value the page shows: its name, accepted range and meaning.
    const auto describe = [](const char* const* names, const ValueRange* ranges, int count,
                             std::map<std::string, std::string>& meanings) {
        json values = json::array();
        for (int k = 0; k < count; ++k)
            values.push_back({{"name", names[k]},
                              {"min", ranges[k].min},
                              {"max", ranges[k].max},
                              {"meaning", meanings[names[k]]}});
        return values;
    };
    const json rows = describe(kRowValueNames, kRowRanges, kRowValueCount, rowMeaning);
    const json settings = describe(kSettingNames, kSettingRanges, kSettingCount, settingMeaning);
    // An array keeps the engine's channel order, whereas nlohmann::json sorts the keys of an
    // object, so the order could not be read from the "channels" object of toJson.
    json channels = json::array();
    for (int c = 0; c < plv::kChannelCount; ++c) channels.push_back(plv::kChannelNames[c]);
    return {{"channels", channels},
            {"rowValues", rows},
            {"settings", settings},
            {"kernel",
             {{"min", kKernelRange.min}, {"max", kKernelRange.max}, {"meaning", sectionText(doc, "Kernels")}}},
            {"userScale",
             {{"min", kUserScaleRange.min},
              {"max", kUserScaleRange.max},
              {"meaning", "the host's multiplier on Scale (not held by the parameter file; saved beside it)"}}},
            {"userBias",
             {{"min", kUserBiasRange.min},
              {"max", kUserBiasRange.max},
              {"meaning", "the host's offset in units of full scale, times Scale (saved beside the parameter file)"}}},
            {"offset", {{"min", kOffsetRange.min}, {"max", kOffsetRange.max}}},
            {"spanLimit", {{"min", kSpanLimitRange.min}, {"max", kSpanLimitRange.max}}}};
}

}  // namespace plvtool
