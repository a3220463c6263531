/*
 * Helpers for tests that drive an engine: scratch files, lookup tables, neutral channel settings,
 * captured messages, plain cards and a hash for pinned results. The lookup helper writes its
 * tables into a temporary directory and then points the engine at them.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace plvtest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plvraster-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void useLinearLuts(CNewRaster& engine, const TempDir& dir) {
    std::ostringstream color, black;
    for (int v = 0; v < 256; ++v) {
        // Inverted: 0 gives 16320 and 255 gives 0. The colour file repeats the level in three
        // columns, the black file has one.
        const int level = (255 - v) * 64;
        color << level << ' ' << level << ' ' << level << '\n';
        black << level << '\n';
    }
    writeFile(dir.file("color.lut"), color.str());
    writeFile(dir.file("black.lut"), black.str());
    engine.SetLUTSFilePaths(dir.file("color.lut").c_str(), dir.file("black.lut").c_str());
}

void setNeutralRow(CNewRaster& engine, int channel) {
    ChannelParams& row = engine.channelParams[channel];
    // The reset comes first; after the scales it would wipe them.
    row = ChannelParams{};
    row.Scale = 1.0;
    row.UserScale = 1.0;
}

void setNeutralRows(CNewRaster& engine) {
    for (int c = 0; c < plv::kChannelCount; ++c) setNeutralRow(engine, c);
}

MessageLog::MessageLog(CNewRaster& engine) {
    // The sink holds this object's address, so the log must stay alive and in place while the
    // engine can still send messages.
    engine.setMessageSink([this](const char* m) { messages_.emplace_back(m); });
}

bool MessageLog::contains(const std::string& text) const {
    for (const auto& m : messages_)
        if (m == text) return true;
    return false;
}

std::vector<uint8_t> solidCard(uint8_t r, uint8_t g, uint8_t b, int width, int height) {
    std::vector<uint8_t> card(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < card.size(); i += 3) {
        card[i] = r;
        card[i + 1] = g;
        card[i + 2] = b;
    }
    return card;
}

uint64_t fingerprint(const uint8_t* data, std::size_t size) {
    // Empty input returns this start value. Changing either constant invalidates every pinned
    // fingerprint.
    uint64_t h = 1469598103934665603ULL;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ULL;
    }
    return h;
}

}  // namespace plvtest
