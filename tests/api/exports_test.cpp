// The library as a host meets it: the built shared object, opened by path,
// its fifteen functions resolved by name.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PLVRaster.h"
#include "engine/CNewRaster.h"
#include "support/fixtures.h"

namespace {

using plvtest::readFile;
using plvtest::TempDir;

// The export list: names in ordinal order.
std::vector<std::pair<std::string, int>> exportList() {
    std::vector<std::pair<std::string, int>> list;
    std::ifstream in(PLV_EXPORTS_LIST);
    for (std::string line; std::getline(in, line);) {
        // The empty test comes first, so a blank line never reaches the look at its first
        // character.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        // A line without a readable number keeps ordinal 0, which no entry may have:
        // ExportList.AgreesWithThePublicHeader wants them to start at 1. A list that cannot be
        // opened comes back empty and fails the count of 15.
        int ordinal = 0;
        fields >> name >> ordinal;
        list.emplace_back(name, ordinal);
    }
    return list;
}

// Names of the defined symbols in the dynamic symbol table of an ELF file,
// what `nm -D --defined-only` lists.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    const std::string image = readFile(path);
    std::set<std::string> names;
    // The size is compared first, so the magic bytes and the class byte are read only from an
    // image that holds a whole header.
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
        image[EI_CLASS] != ELFCLASS64) {
        // The ASSERT macros need a function returning void, so the failure is recorded here and
        // the caller goes on with an empty set.
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return names;
    }
    // Every read of a header, section or symbol goes through this bounds check. It subtracts
    // instead of adding, because offset + size could wrap around: in an image of 1000 bytes,
    // offset 900 with size 200 throws, since 200 is more than the 100 bytes left. The exception
    // fails the running test.
    auto at = [&](std::size_t offset, std::size_t size) -> const char* {
        if (offset > image.size() || size > image.size() - offset) throw std::runtime_error("truncated ELF file");
        return image.data() + offset;
    };
    Elf64_Ehdr header;
    // Copied out, here and below, because the bytes of a string carry no promise of the alignment
    // the ELF structures need.
    std::memcpy(&header, at(0, sizeof header), sizeof header);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, at(header.e_shoff + i * sizeof section, sizeof section), sizeof section);
        // Only the dynamic table counts, as it is what dlsym searches; the ordinary symbol table
        // may also name internal functions.
        if (section.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strings;
        // For a symbol table section, sh_link is the index of the section holding its names.
        std::memcpy(&strings, at(header.e_shoff + section.sh_link * sizeof strings, sizeof strings), sizeof strings);
        const char* table = at(strings.sh_offset, strings.sh_size);
        for (std::size_t s = 0; s < section.sh_size / sizeof(Elf64_Sym); ++s) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, at(section.sh_offset + s * sizeof symbol, sizeof symbol), sizeof symbol);
            // Undefined entries are the library's own imports, such as C library functions. The
            // name offset must lie strictly inside the string table, which leaves at least one
            // byte for the length search below.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
            // strnlen stops at the end of the table even if the last name has no terminating zero.
            const std::string name(table + symbol.st_name, strnlen(table + symbol.st_name, strings.sh_size - symbol.st_name));
            if (!name.empty()) names.insert(name);
        }
    }
    return names;
}

// The library opened by path, with every export resolved.
class Library : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW binds every symbol at once, so an unresolved function fails here and not in the
        // middle of a test. RTLD_LOCAL keeps the library's names apart from the engine linked into
        // this program.
        handle_ = dlopen(PLV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there is no handle to close.
        if (handle_ != nullptr) dlclose(handle_);
    }
    template <typename F>
    F* get(const char* name) {
        void* symbol = dlsym(handle_, name);
        // A missing name is only recorded and a null pointer returned, so tests check HasFailure()
        // after resolving and before the first call.
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F*>(symbol);
    }
    void* handle_ = nullptr;
};
// The declaration in the public header gives each resolved name its type.
#define PLV_RESOLVE(name) auto* name##_ = get<decltype(::name)>(#name)

TEST_F(Library, EveryListedExportResolvesAndNothingElseIsExported) {
    std::set<std::string> listed;
    for (const auto& [name, ordinal] : exportList()) {
        listed.insert(name);
        EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
    }
    // The set drops repeated names, so a name listed twice would leave fewer than 15.
    EXPECT_EQ(listed.size(), 15u);
    // Set equality works both ways: an internal function that became visible fails the test just
    // as a lost export does.
    EXPECT_EQ(definedDynamicSymbols(PLV_LIBRARY_FILE), listed);
}

TEST(ExportList, AgreesWithThePublicHeader) {
    const std::string header = readFile(PLV_PUBLIC_HEADER);
    // Each declaration is introduced by a comment that gives its ordinal.
    std::vector<std::pair<std::string, int>> declared;
    const std::string ordinalMark = "/* Ordinal ";
    const std::string callMark = "PLVRASTER_CALL ";
    for (std::size_t at = header.find(ordinalMark); at != std::string::npos; at = header.find(ordinalMark, at + 1)) {
        const int ordinal = std::atoi(header.c_str() + at + ordinalMark.size());
        // The first call mark after an ordinal belongs to that ordinal's declaration; the name is
        // what stands between the mark and the opening parenthesis.
        const std::size_t call = header.find(callMark, at);
        ASSERT_NE(call, std::string::npos);
        const std::size_t nameStart = call + callMark.size();
        const std::size_t nameEnd = header.find('(', nameStart);
        ASSERT_NE(nameEnd, std::string::npos);
        declared.emplace_back(header.substr(nameStart, nameEnd - nameStart), ordinal);
    }
    const auto listed = exportList();
    // The vectors are compared in order, so the header must declare the functions in the same
    // sequence as the list.
    EXPECT_EQ(declared, listed);
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].second, static_cast<int>(i + 1));
}

// The header's channel numbers name the rows of the engine's channel
// table, and its resin modes are the engine's.
TEST(PublicHeader, ChannelConstantsNameTheEnginesRows) {
    const std::pair<int, const char*> named[] = {
        {PLV_CHANNEL_Y, "Y"},        {PLV_CHANNEL_M, "M"},          {PLV_CHANNEL_C, "C"},
        {PLV_CHANNEL_KD, "Kd"},      {PLV_CHANNEL_K, "K"},          {PLV_CHANNEL_KDIFF, "Kdiff"},
        {PLV_CHANNEL_KHALF, "Khalf"}, {PLV_CHANNEL_KP, "Kp"},        {PLV_CHANNEL_KWT, "Kwt"},
        {PLV_CHANNEL_O, "O"},        {PLV_CHANNEL_O2, "O2"},        {PLV_CHANNEL_KT, "Kt"},
        {PLV_CHANNEL_KM, "Km"},      {PLV_CHANNEL_KDIFFM, "Kdiffm"}, {PLV_CHANNEL_KHALFM, "Khalfm"},
        {PLV_CHANNEL_KPM, "Kpm"},    {PLV_CHANNEL_KTM, "Ktm"},
    };
    ASSERT_EQ(PLV_CHANNEL_COUNT, plv::kChannelCount);
    // With as many entries as rows, all different names and each index in range, the loop below
    // leaves no row of the engine's table unnamed.
    ASSERT_EQ(std::size(named), static_cast<std::size_t>(plv::kChannelCount));
    for (const auto& [channel, name] : named) {
        ASSERT_GE(channel, 0);
        ASSERT_LT(channel, plv::kChannelCount);
        EXPECT_STREQ(plv::kChannelNames[channel], name);
    }
    EXPECT_EQ(static_cast<uint32_t>(PLV_RESIN_MODE_17), plv::kResinMode17);
    EXPECT_EQ(static_cast<uint32_t>(PLV_RESIN_MODE_18), plv::kResinMode18);
}

TEST_F(Library, FrameOfTheSettersAndTheBufferRelease) {
    PLV_RESOLVE(PLVFreeMemory);
    PLV_RESOLVE(PLVSetUserScaleBias);
    PLV_RESOLVE(PLVResetAllUserScalesBiases);
    PLV_RESOLVE(PLVSetLUTSFilePaths);
    PLV_RESOLVE(PLVSetCardSize);
    PLV_RESOLVE(PLVConvert1BPPTo1Byte);
    ASSERT_FALSE(HasFailure());

    EXPECT_EQ(PLVFreeMemory_(nullptr), 0);
    // Valid channels are 0 to 16: 17 is the first one past the end, and both ends of the range are
    // accepted below.
    for (int channel : {-1, 17, 1 << 30}) EXPECT_EQ(PLVSetUserScaleBias_(channel, 2.0, 1.0), 0) << channel;
    EXPECT_EQ(PLVSetUserScaleBias_(0, 2.0, 1.0), 1);
    EXPECT_EQ(PLVSetUserScaleBias_(16, 2.0, 1.0), 1);
    EXPECT_EQ(PLVResetAllUserScalesBiases_(), 1);
    EXPECT_EQ(PLVSetLUTSFilePaths_(nullptr, "black.lut"), 0);
    EXPECT_EQ(PLVSetLUTSFilePaths_("color.lut", nullptr), 0);
    EXPECT_EQ(PLVSetLUTSFilePaths_("color.lut", "black.lut"), 1);
    PLVSetCardSize_(1024, 640);

    // A buffer handed out by an export goes back through PLVFreeMemory.
    const uint8_t bits[2] = {0x80, 0x01};
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(PLVConvert1BPPTo1Byte_(bits, 2, &bytes, &size, 1), 1);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[15], 255);
    EXPECT_EQ(PLVFreeMemory_(bytes), 1);
    // Released twice, or never the library's: refused, nothing freed.
    EXPECT_EQ(PLVFreeMemory_(bytes), 0);
    uint8_t own[8];
    EXPECT_EQ(PLVFreeMemory_(own), 0);
    EXPECT_EQ(PLVConvert1BPPTo1Byte_(nullptr, 2, &bytes, &size, 1), 0);
}

TEST_F(Library, ProcessParameterFileThroughTheExports) {
    PLV_RESOLVE(PLVWriteProcessParams);
    PLV_RESOLVE(PLVReadProcessParams);
    ASSERT_FALSE(HasFailure());
    TempDir dir;

    // The shipped file reads, and writing it back gives the same bytes.
    const std::string shipped = std::string(PLV_SOURCE_DIR) + "/data/default.params";
    const std::string again = dir.file("again.params");
    ASSERT_EQ(PLVReadProcessParams_(shipped.c_str()), 1);
    ASSERT_EQ(PLVWriteProcessParams_(again.c_str()), 1);
    EXPECT_EQ(readFile(again), readFile(shipped));

    // The library's file and the engine's agree byte for byte.
    CNewRaster engine;
    // The engine reads what the library wrote, so each side's writer is held to the shipped bytes.
    ASSERT_TRUE(engine.ReadProcessParams(again.c_str()));
    const std::string fromEngine = dir.file("engine.params");
    ASSERT_EQ(engine.WriteProcessParams(fromEngine.c_str()), 1);
    EXPECT_EQ(readFile(fromEngine), readFile(shipped));

    EXPECT_EQ(PLVReadProcessParams_(dir.file("missing.params").c_str()), 0);
    EXPECT_EQ(PLVReadProcessParams_(nullptr), 0);
    // The directory does not exist, so the file cannot be created.
    EXPECT_EQ(PLVWriteProcessParams_(dir.file("no-dir/out.params").c_str()), 0);
    EXPECT_EQ(PLVWriteProcessParams_(nullptr), 0);
    plvtest::writeFile(dir.file("short.params"), "Y Scale 1.0\n");
    EXPECT_EQ(PLVReadProcessParams_(dir.file("short.params").c_str()), 0);
}

// Every rasterizer fails, allocating nothing, while the lookup files
// cannot be loaded; the monochrome tools refuse arguments they cannot use.
TEST_F(Library, FailureValuesOfTheImageOperations) {
    PLV_RESOLVE(PLVSetLUTSFilePaths);
    PLV_RESOLVE(PLVRasterize1);
    PLV_RESOLVE(PLVRasterize2);
    PLV_RESOLVE(PLVRasterizeKd);
    PLV_RESOLVE(PLVRasterizeKr);
    PLV_RESOLVE(PLVRasterizeO);
    PLV_RESOLVE(PLVImageGrayScale);
    ASSERT_FALSE(HasFailure());
    TempDir dir;
    // Naming the files succeeds even though they are missing; they are needed only once a
    // rasterizer runs, and that is where the failure shows.
    ASSERT_EQ(PLVSetLUTSFilePaths_(dir.file("none.lut").c_str(), dir.file("none.lut").c_str()), 1);

    std::vector<uint8_t> card = plvtest::solidCard(0, 0, 0);
    std::vector<uint8_t> grey(1024 * 640, 0);
    float yOffset = 0.0f;
    uint8_t* panelA = nullptr;
    uint8_t* panelB = nullptr;
    uint8_t* panelC = nullptr;
    uint32_t panelSize = 0;
    uint8_t noSeparation = 0;
    uint32_t first = 0, last = 0;
    EXPECT_EQ(PLVRasterize1_(card.data(), &yOffset, &panelA, &panelB, &panelSize, 0, &noSeparation, 0, 0, 0, 0,
                             1024, &first, &last),
              0);
    EXPECT_EQ(PLVRasterize2_(card.data(), grey.data(), &yOffset, &panelA, &panelB, &panelC, &panelSize, 9), 0);
    EXPECT_EQ(PLVRasterizeKd_(card.data(), &yOffset, &panelA, &panelSize, 0), 0);
    EXPECT_EQ(PLVRasterizeKr_(card.data(), &yOffset, &panelA, &panelSize, &noSeparation, 0, 18, 0, 0, 0, 0, 0, 0),
              0);
    EXPECT_EQ(PLVRasterizeO_(grey.data(), &yOffset, &panelA, &panelSize, 1, 9), 0);
    // The pointers began as null and must still be null, so a host has nothing to release after
    // these failures.
    EXPECT_EQ(panelA, nullptr);
    EXPECT_EQ(panelB, nullptr);
    EXPECT_EQ(panelC, nullptr);

    uint8_t pixel[3] = {10, 20, 30};
    // The two refused calls each differ from the accepted one below in a single argument: 1 for
    // the second, then -1 for the fourth. The pixel must survive both.
    EXPECT_EQ(PLVImageGrayScale_(pixel, 1, 0, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(PLVImageGrayScale_(pixel, 0, 0, -1, 1, 0, 0, 0), 0);
    EXPECT_EQ(pixel[0], 10);
    EXPECT_EQ(PLVImageGrayScale_(pixel, 0, 0, 1, 1, 0, 0, 0), 1);
    EXPECT_EQ(pixel[1], 0);
}

}  // namespace
