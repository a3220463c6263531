// Small fixtures shared by the test programs.
#ifndef PLVRASTER_TESTS_SUPPORT_FIXTURES_H
#define PLVRASTER_TESTS_SUPPORT_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/CNewRaster.h"

namespace plvtest {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

// Lookup files whose entries follow the fixed mapping (255 - v) x 64 in
// every table, written into `dir`; the engine's paths are set to them.
void useLinearLuts(CNewRaster& engine, const TempDir& dir);

// A row that passes a plane through unchanged: Scale 1, everything else 0
// (no kernel, no smear, no noise).
void setNeutralRow(CNewRaster& engine, int channel);
void setNeutralRows(CNewRaster& engine);

// Collects every message of an engine (trace hook and debugger output).
class MessageLog {
public:
    explicit MessageLog(CNewRaster& engine);
    const std::vector<std::string>& messages() const { return messages_; }
    bool contains(const std::string& text) const;
    void clear() { messages_.clear(); }

private:
    std::vector<std::string> messages_;
};

// A card of one colour, three bytes per pixel.
std::vector<uint8_t> solidCard(uint8_t r, uint8_t g, uint8_t b, int width = 1024, int height = 640);

// FNV-1a, 64 bits: a compact fingerprint for golden outputs.
uint64_t fingerprint(const uint8_t* data, std::size_t size);

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_SUPPORT_FIXTURES_H
