// What an ICC profile is, read with lcms2.
#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "errors.h"
#include "input_stage.h"

namespace plvtool {
namespace input {

// Reads what an ICC profile says of itself, its colour space and description, and decides by the
// description whether it is sRGB. readProfileFile loads the bytes once and describeProfileBytes
// judges those same bytes, turning the invalid result that describeProfile gives for unreadable
// data into an error that names the file and the option.
ProfileInfo describeProfile(const void* data, std::size_t size)
{
    ProfileInfo info;
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
    if (!profile) return info;
    info.valid = true;
    info.space = cmsGetColorSpace(profile);
    char text[256] = {0};
    if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text) > 0) info.description = text;
    cmsCloseProfile(profile);
    if (info.description.empty()) info.description = "unnamed profile";
    return info;
}

std::vector<uint8_t> readProfileFile(const std::string& path, const std::string& option)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw fileError(path, std::string("cannot open the profile (") + option + ")");
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Tested after each piece, so a huge or endless file stops at most one 64 KiB buffer past
        // 64 MiB instead of filling memory.
        if (bytes.size() > (64u << 20)) break;
    }
    std::fclose(file);
    return bytes;
}

ProfileInfo describeProfileBytes(const std::vector<uint8_t>& bytes, const std::string& path, const std::string& option)
{
    ProfileInfo info = describeProfile(bytes.data(), bytes.size());
    if (!info.valid) throw fileError(path, std::string("not an ICC profile (") + option + ")");
    return info;
}

ProfileInfo describeProfileFile(const std::string& path, const std::string& option)
{
    return describeProfileBytes(readProfileFile(path, option), path, option);
}

// A profile that is sRGB by name needs no conversion into sRGB: taking the
// samples as they are keeps such files exactly as their untagged twins.
bool isSrgbName(const std::string& description)
{
    std::string lower(description);
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.find("srgb") == std::string::npos) return false;
    // Names such as "e-sRGB" or "Linear sRGB" contain "srgb" too, but their samples are encoded
    // differently and still need converting.
    return lower.find("e-srgb") == std::string::npos && lower.find("scrgb") == std::string::npos &&
           lower.find("linear") == std::string::npos;
}

}  // namespace input
}  // namespace plvtool
