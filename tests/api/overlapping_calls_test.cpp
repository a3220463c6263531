// Several threads of one host calling the exports at once. The library
// has one engine per process, so the calls wait for each other; what each
// thread gets must be exactly what the same calls give one after another.
// The suite for ThreadSanitizer (scripts/test-tsan.sh) runs these too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "PLVRaster.h"
#include "support/card_fixtures.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using plvtest::fingerprint;
using plvtest::readFile;

std::string dataFile(const char* name) { return std::string(PLV_SOURCE_DIR) + "/data/" + name; }

// Every export of the library, resolved by name from the built file.
struct Api {
#define PLV_ENTRY(name) decltype(::name)* name = nullptr;
    PLV_ENTRY(PLVResetAllUserScalesBiases)
    PLV_ENTRY(PLVSetUserScaleBias)
    PLV_ENTRY(PLVWriteProcessParams)
    PLV_ENTRY(PLVReadProcessParams)
    PLV_ENTRY(PLVImageGrayScale)
    PLV_ENTRY(PLVHalfToneMono)
    PLV_ENTRY(PLVConvert1BPPTo1Byte)
    PLV_ENTRY(PLVRasterize1)
    PLV_ENTRY(PLVRasterize2)
    PLV_ENTRY(PLVRasterizeKd)
    PLV_ENTRY(PLVRasterizeKr)
    PLV_ENTRY(PLVSetLUTSFilePaths)
    PLV_ENTRY(PLVFreeMemory)
    PLV_ENTRY(PLVSetCardSize)
    PLV_ENTRY(PLVRasterizeO)
#undef PLV_ENTRY
};

class OverlappingCalls : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(PLV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
#define PLV_RESOLVE(name)                                                        \
    api_.name = reinterpret_cast<decltype(api_.name)>(dlsym(handle_, #name)); \
    ASSERT_NE(api_.name, nullptr) << #name;
        PLV_RESOLVE(PLVResetAllUserScalesBiases)
        PLV_RESOLVE(PLVSetUserScaleBias)
        PLV_RESOLVE(PLVWriteProcessParams)
        PLV_RESOLVE(PLVReadProcessParams)
        PLV_RESOLVE(PLVImageGrayScale)
        PLV_RESOLVE(PLVHalfToneMono)
        PLV_RESOLVE(PLVConvert1BPPTo1Byte)
        PLV_RESOLVE(PLVRasterize1)
        PLV_RESOLVE(PLVRasterize2)
        PLV_RESOLVE(PLVRasterizeKd)
        PLV_RESOLVE(PLVRasterizeKr)
        PLV_RESOLVE(PLVSetLUTSFilePaths)
        PLV_RESOLVE(PLVFreeMemory)
        PLV_RESOLVE(PLVSetCardSize)
        PLV_RESOLVE(PLVRasterizeO)
#undef PLV_RESOLVE
    }
    void TearDown() override {
        if (handle_ != nullptr) dlclose(handle_);
    }

    // Every export once on `card`, the way a host prints and tidies up, and
    // a fingerprint of everything each call returned or wrote, in call
    // order. The settings are the same for every thread (they are the
    // process's, shared by all), so only the calls' overlap could make two
    // runs differ.
    std::vector<uint64_t> everyExport(const Bytes& card, const std::string& paramsOut) const {
        const Api& a = api_;
        std::vector<uint64_t> seen;
        auto note = [&](uint64_t v) { seen.push_back(v); };
        auto panel = [&](uint8_t*& p, uint32_t size) {
            note(p == nullptr ? 0 : fingerprint(p, size));
            note(static_cast<uint64_t>(a.PLVFreeMemory(p)));
            p = nullptr;
        };

        note(a.PLVSetLUTSFilePaths(dataFile("color.lut").c_str(), dataFile("black.lut").c_str()));
        note(a.PLVReadProcessParams(dataFile("default.params").c_str()));
        note(a.PLVResetAllUserScalesBiases());
        note(a.PLVSetUserScaleBias(0, 1.0, 0.0));  // the values the reset left
        a.PLVSetCardSize(plvtest::kCardW, plvtest::kCardH);
        note(a.PLVWriteProcessParams(paramsOut.c_str()));
        const std::string written = readFile(paramsOut);
        note(fingerprint(reinterpret_cast<const uint8_t*>(written.data()), written.size()));

        // A colour card: resin and yellow with whitening, then magenta,
        // cyan and overlay on the whitened image.
        Bytes image = card;
        const Bytes overlay(static_cast<std::size_t>(plvtest::kCardW) * plvtest::kCardH, 0);
        float yOffset = 3.0f;
        uint8_t* p[3] = {};
        uint32_t size = 0, first = 0, last = 0;
        uint8_t noSeparation = 7;
        note(a.PLVRasterize1(image.data(), &yOffset, &p[0], &p[1], &size, 0, &noSeparation, 1, 0, 0, 0, 1024, &first,
                             &last));
        note(noSeparation);
        note((static_cast<uint64_t>(first) << 32) | last);
        note(fingerprint(image.data(), image.size()));
        panel(p[0], size);
        panel(p[1], size);
        note(a.PLVRasterize2(image.data(), overlay.data(), &yOffset, &p[0], &p[1], &p[2], &size, 9));
        for (uint8_t*& q : p) panel(q, size);

        // The single panels.
        note(a.PLVRasterizeKd(card.data(), &yOffset, &p[0], &size, 0));
        panel(p[0], size);
        for (uint32_t channel : {4u, 17u, 18u}) {
            image = card;
            note(a.PLVRasterizeKr(image.data(), &yOffset, &p[0], &size, &noSeparation, 0, channel, 1, 0, 0, 0, 0, 1));
            note(noSeparation);
            note(fingerprint(image.data(), image.size()));
            panel(p[0], size);
        }
        Bytes grey(overlay.size());
        for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = card[3 * i + 1];
        note(a.PLVRasterizeO(grey.data(), &yOffset, &p[0], &size, 1, 9));
        panel(p[0], size);

        // The monochrome tools: the card taken as a bottom-up bitmap (its
        // rows need no padding), then its halftone expanded again.
        uint32_t bitsSize = 0;
        uint8_t* bits = a.PLVHalfToneMono(card.data(), plvtest::kCardH, plvtest::kCardW, &bitsSize);
        uint8_t* bytes = nullptr;
        uint32_t bytesSize = 0;
        note(bits == nullptr ? 0 : a.PLVConvert1BPPTo1Byte(bits, bitsSize, &bytes, &bytesSize, 1));
        panel(bits, bitsSize);
        panel(bytes, bytesSize);
        image = card;
        note(a.PLVImageGrayScale(image.data(), 0, 0, plvtest::kCardW, plvtest::kCardH, 20, -10, 0));
        note(fingerprint(image.data(), image.size()));
        return seen;
    }

    void* handle_ = nullptr;
    Api api_;
};

TEST_F(OverlappingCalls, EveryThreadGetsWhatTheCallsGiveOneAfterAnother) {
    struct Case {
        const char* name;
        Bytes (*card)();
        int threads;
    };
    // The golden cards: the identity card (text, a code and a photo) and
    // the dark photo card, which switches the wrinkle compensation on.
    const Case cases[] = {{"id card", plvtest::idCard, 2},
                          {"dark photo card", plvtest::darkPhotoCard, 5},
                          {"id card", plvtest::idCard, 8}};
    constexpr int kRounds = 2;
    plvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.threads) + " threads");
        const Bytes card = c.card();
        const std::vector<uint64_t> expected = everyExport(card, dir.file("serial.params"));
        ASSERT_EQ(expected[1], 1u) << "the shipped settings do not read";

        std::vector<std::vector<std::vector<uint64_t>>> got(c.threads);
        std::atomic<int> waiting{c.threads};
        std::vector<std::thread> threads;
        for (int t = 0; t < c.threads; ++t)
            threads.emplace_back([&, t] {
                // All start together, so that the calls do overlap.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                const std::string out = dir.file("thread-" + std::to_string(t) + ".params");
                for (int r = 0; r < kRounds; ++r) got[t].push_back(everyExport(card, out));
            });
        for (std::thread& t : threads) t.join();

        for (int t = 0; t < c.threads; ++t)
            for (int r = 0; r < kRounds; ++r) {
                const std::vector<uint64_t>& run = got[t][r];
                ASSERT_EQ(run.size(), expected.size());
                for (std::size_t i = 0; i < run.size(); ++i)
                    EXPECT_EQ(run[i], expected[i]) << "thread " << t << ", round " << r << ", value " << i;
            }
    }
}

}  // namespace
