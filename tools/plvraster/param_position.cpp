/*
 * Replays the fixed layout of a parameter file over its text to find the first item that does not
 * read. For each channel come the row keys, each as name, keyword and value; then one kernel line
 * per channel; then the settings as keyword and value. Scanner does the reading and, at the first
 * failure, fills the ParamStop that describe() turns into words. Names and keywords are checked
 * for presence and length, never for spelling, so a misspelt one passes.
 */
#include "param_position.h"

#include <cctype>
#include <cstdlib>

#include "engine/CNewRaster.h"

namespace plvtool {

namespace {

// describe() spells this limit out as "at most 99", so the two must change together.
constexpr std::size_t kItemMaxChars = 99;

// The order here is the order expected in the file; the strings themselves serve only for
// messages.
const char* const kRowKeys[] = {"Scale", "Bias", "Sharp", "Noise", "Erosion",
                                "HGF",   "HLF",  "SGF",   "SLF",   "Spread"};
const char* const kSettingKeys[] = {"ParasiticResistance", "WrinkleDarkThreshold", "WrinkleSizeThreshold",
                                    "WrinkleAppliedScale", "WrinkleXfactor",       "pixelBlendUnsharpRadius",
                                    "pixelBlendUnsharpAmount"};

std::string ordinal(int n)
{
    // 11 to 13 are settled before the last digit is looked at: 21 gives 21st, but 111 gives 111th,
    // since 111 % 100 is 11.
    const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                         : n % 10 == 1                    ? "st"
                         : n % 10 == 2                    ? "nd"
                         : n % 10 == 3                    ? "rd"
                                                          : "th";
    return std::to_string(n) + suffix;
}

// Walks the text once, forwards, with pos_ just past the last item that read. The text is held by
// reference and must outlive the scanner.
class Scanner {
public:
    explicit Scanner(const std::string& text) : text_(text) {}

    // Skips white space, counting lines and the items started on each.
    void skipSpace()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            if (text_[pos_] == '\n') {
                ++line_;
                itemsOnLine_ = 0;
            }
            ++pos_;
        }
    }

    // Reads a name or keyword; on failure fills `stop`.
    bool item(const std::string& expected, ParamStop& stop)
    {
        skipSpace();
        const std::size_t start = pos_;
        std::size_t end = start;
        while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
        // After skipSpace() an empty word can only mean the end of the text. A word of 99
        // characters passes, one of 100 fails.
        if (end == start || end - start > kItemMaxChars) return fail(expected, start, end, stop);
        startItem(end);
        return true;
    }

    // Reads a number the way formatted input does: the longest prefix of
    // the text that is a number; the rest of the word is the next item.
    bool number(const std::string& expected, ParamStop& stop)
    {
        skipSpace();
        const std::size_t start = pos_;
        std::size_t word = start;
        while (word < text_.size() && !std::isspace(static_cast<unsigned char>(text_[word]))) ++word;
        const std::string text = text_.substr(start, word - start);
        char* endPtr = nullptr;
        std::strtod(text.c_str(), &endPtr);
        // strtod leaves endPtr at the start when nothing converts, which gives 0. From "0.5x" it
        // takes three characters, and "x" is left to be read as the next item.
        const std::size_t used = text.empty() ? 0 : std::size_t(endPtr - text.c_str());
        if (used == 0) return fail(expected, start, word, stop);
        startItem(start + used);
        return true;
    }

private:
    void startItem(std::size_t end)
    {
        ++itemsOnLine_;
        pos_ = end;
    }

    bool fail(const std::string& expected, std::size_t start, std::size_t end, ParamStop& stop)
    {
        stop.line = line_;
        // Only items that read have been counted: after "Y Kernel 0.1 0.2" on one line the count
        // is 4, so a bad third weight is item 5.
        stop.item = itemsOnLine_ + 1;
        stop.expected = expected;
        stop.endOfFile = start >= text_.size();
        stop.found = text_.substr(start, end - start);
        return false;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int itemsOnLine_ = 0;
};

}  // namespace

std::optional<ParamStop> findParamStop(const std::string& content)
{
    Scanner in(content);
    ParamStop stop;
    for (int c = 0; c < plv::kChannelCount; ++c) {
        const std::string name = plv::kChannelNames[c];
        for (const char* key : kRowKeys) {
            const std::string what = std::string(key) + " of " + name;
            // The || chain stops at the first failure, so `stop` keeps that item and no later read
            // overwrites it.
            if (!in.item("the channel name before " + what, stop) || !in.item("the keyword of " + what, stop) ||
                !in.number("the value of " + what, stop))
                return stop;
        }
    }
    for (int c = 0; c < plv::kChannelCount; ++c) {
        const std::string name = plv::kChannelNames[c];
        if (!in.item("the channel name of the kernel line of " + name, stop) ||
            !in.item("the word Kernel of " + name, stop))
            return stop;
        for (int k = 0; k < plv::kKernelTaps; ++k)
            if (!in.number("the " + ordinal(k + 1) + " kernel weight of " + name, stop)) return stop;
    }
    for (const char* key : kSettingKeys) {
        if (!in.item(std::string("the keyword ") + key, stop) ||
            !in.number(std::string("the value of ") + key, stop))
            return stop;
    }
    // Text after the last setting is not looked at.
    return std::nullopt;
}

std::string describe(const ParamStop& stop)
{
    std::string out = "line " + std::to_string(stop.line) + ", item " + std::to_string(stop.item) + " (" +
                      stop.expected + "): ";
    if (stop.endOfFile) return out + "the file ends there";
    std::string shown = stop.found.size() > 40 ? stop.found.substr(0, 40) + "..." : stop.found;
    // The length given is that of the whole item, although the quoted text is cut to 40
    // characters.
    if (stop.found.size() > kItemMaxChars) return out + "an item of " + std::to_string(stop.found.size()) +
                                                  " characters (at most 99) \"" + shown + "\"";
    return out + "found \"" + shown + "\"";
}

}  // namespace plvtool
