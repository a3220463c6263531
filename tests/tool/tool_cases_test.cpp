// End-to-end: the built tool on files that go wrong the way they do in a
// card bureau, as a table of cases: the command line, the exit code, what
// it must say, and which files must (not) be there afterwards. Every case
// also holds the tool to its conventions: each message line starts with
// "plvraster:", and nothing from a file reaches the terminal unescaped.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "text_shown.h"
#include "tool_runner.h"

namespace fs = std::filesystem;
using plvtest::runTool;
using plvtest::TempDir;

namespace {

struct ToolCase {
    std::vector<std::string> args{};
    int exitCode = 0;
    std::vector<std::string> errFragments{};  // each on standard error
    std::string outFragment{};                // on standard output, when not empty
    std::vector<std::string> files{};         // must exist afterwards
    std::vector<std::string> absent{};        // must not
    bool jsonOut = false;                   // standard output is one JSON object
};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string firstLines(const std::string& text, int count)
{
    std::size_t end = 0;
    for (int i = 0; i < count; ++i) end = text.find('\n', end) + 1;
    return text.substr(0, end);
}

// A card, lookup and parameter files gone wrong, and panels made once for
// all cases (printed with offset -8).
class ToolCases : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<TempDir>();
        const std::string card = plvtest::readFile(plvtest::sampleCard());
        put("card.png", card);
        put("caf\xe9.png", card);  // Latin-1, not UTF-8

        const std::string colour = plvtest::readFile(plvtest::dataFile("color.lut"));
        put("color.lut", colour);
        put("short.lut", firstLines(colour, 100));
        // A level beyond the ink scale and a curve that turns back up once.
        std::string odd = replaced(colour, "16320 16320 16320\n", "20000 16320 16320\n");
        odd = replaced(odd, "\n37 28 33\n", "\n37 28 80\n");
        put("odd.lut", odd);

        const std::string params = plvtest::readFile(plvtest::dataFile("default.params"));
        put("default.params", params);
        put("dropped.params", replaced(params, "Y Bias 0.000000\n", ""));
        put("comma.params", replaced(params, "Y Scale 1.000000", "Y Scale 1,5"));
        put("key.params", replaced(params, "Y Scale 1.000000", "Y Skale 1"));
        put("channel.params", replaced(params, "Y Noise 60.000000", "M Noise 60"));
        put("nan.params", replaced(params, "C Bias 0.000000", "C Bias nan"));
        put("huge.params", replaced(params, "C Bias 0.000000", "C Bias 1e400"));
        put("trailing.params", replaced(params, "C Bias 0.000000", "C Bias 0 extra"));
        put("noisy.params", replaced(params, "Kd Noise 60.000000", "Kd Noise 6000"));
        put("nul.params", replaced(params, "Y Scale 1.000000", std::string("Y Scale 1\0junk", 14)));
        std::string binary;
        for (int i = 0; i < 300; ++i) binary += char((i * 37 + 11) & 0xff);
        put("binary.params", binary);

        fs::create_directories(dir_->file("deck"));
        fs::create_directories(dir_->file("empty-deck"));
        put("deck/a.png", card);
        put("deck/b.PNG", card);
        put("deck/notes.txt", "not a card\n");
        put("list.txt", "# today's cards\ncard.png\r\n\n   \ndeck/a.png\n");

        const plvtest::ToolRun base =
            runTool({"print", "card.png", "--out", "base", "--no-preview", "--offset", "-8"}, dir_->path());
        ASSERT_EQ(base.exitCode, 0) << base.err;
        // A dot in a unit that holds no rows: no packing makes that.
        std::string damaged = plvtest::readFile(dir_->file("base/black.bin"));
        damaged[768 * 7 + 8] = char(damaged[768 * 7 + 8] ^ 0x10);
        put("damaged.bin", damaged);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static void put(const std::string& name, const std::string& content)
    {
        plvtest::writeFile(dir_->file(name), content);
    }

    static void runCases(const std::vector<ToolCase>& cases)
    {
        for (const ToolCase& c : cases) {
            std::string line;
            for (const std::string& a : c.args) line += plvtool::shown(a) + " ";
            SCOPED_TRACE(line);
            const plvtest::ToolRun run = runTool(c.args, dir_->path());
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            for (const std::string& fragment : c.errFragments)
                EXPECT_NE(run.err.find(fragment), std::string::npos) << "expected: " << fragment << "\ngot: " << run.err;
            if (!c.outFragment.empty()) {
                EXPECT_NE(run.out.find(c.outFragment), std::string::npos)
                    << "expected: " << c.outFragment << "\ngot: " << run.out;
            }
            for (const std::string& f : c.files) EXPECT_TRUE(fs::exists(dir_->file(f))) << f;
            for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(dir_->file(f))) << f;
            if (c.jsonOut) {
                const nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
                EXPECT_TRUE(j.is_object()) << run.out;
                EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
            }
            expectConventions(run);
        }
    }

    // Every message line names the tool; no output carries a control byte
    // or a byte that is not UTF-8.
    static void expectConventions(const plvtest::ToolRun& run)
    {
        std::size_t start = 0;
        while (start < run.err.size()) {
            const std::size_t end = run.err.find('\n', start);
            const std::string line = run.err.substr(start, end - start);
            EXPECT_EQ(line.rfind("plvraster: ", 0), 0u) << line;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        for (const std::string* text : {&run.out, &run.err}) {
            EXPECT_TRUE(plvtool::isUtf8(*text)) << *text;
            for (char ch : *text) {
                const unsigned char c = static_cast<unsigned char>(ch);
                EXPECT_TRUE(c == '\n' || c >= 0x20) << "byte " << int(c) << " in: " << *text;
            }
        }
    }

    static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> ToolCases::dir_;

// A lookup file the engine would load short, or the colour file named as
// the black one, is refused before any card is made; --force prints.
TEST_F(ToolCases, LookupFiles)
{
    runCases({
        {{"lut", "check", "short.lut"}, 1, {"plvraster: short.lut: the file has 100 lines; a lookup file has 256"},
         "short.lut: colour lookup file, 100 lines: the engine would load it short"},
        {{"lut", "check", "--black", "color.lut"}, 1,
         {"color.lut: line 1: every line holds three numbers: this is a colour lookup file, not a black one"}},
        {{"lut", "check", "--black", "short.lut"}, 1, {"every line holds three numbers", "the file has 100 lines"}},
        {{"lut", "check", "color.lut"}, 0, {}, "color.lut: colour lookup file, 256 lines: loads as written"},
        {{"lut", "check", "odd.lut"}, 0,
         {"odd.lut: line 1: warning: the yellow level 20000 is outside 0..16383",
          "odd.lut: line 255: note: the cyan curve is not monotone: it rises from 72 to 80 at image value 254"},
         "1 warning, 1 note"},
        {{"lut", "check", "--black", "default.params"}, 1, {"default.params: line 1: holds 0 numbers"}},
        {{"lut", "check", "short.lut", "--json"}, 1, {}, "\"loads_short\":true", {}, {}, true},
        {{"print", "card.png", "--color-lut", "short.lut", "--out", "refused"}, 1,
         {"plvraster: short.lut: the file has 100 lines", "(--force prints with it anyway)"}, "", {},
         {"refused"}},
        {{"print", "card.png", "--black-lut", "color.lut", "--out", "refused"}, 1,
         {"color.lut: line 1: every line holds three numbers"}, "", {}, {"refused"}},
        {{"batch", "card.png", "--color-lut", "short.lut", "--out", "refused"}, 1, {"(--force prints with it anyway)"},
         "", {}, {"refused"}},
        {{"print", "card.png", "--color-lut", "short.lut", "--force", "--out", "forced", "--no-preview"}, 0,
         {"plvraster: warning: short.lut: the file has 100 lines"}, "card.png -> forced",
         {"forced/manifest.json"}},
        {{"print", "card.png", "--color-lut", "odd.lut", "--out", "odd", "--no-preview", "-q"}, 0, {}, "",
         {"odd/manifest.json"}},
    });
}

// params check finds what the positional reader reads without a word,
// each at its own line.
TEST_F(ToolCases, ParameterFiles)
{
    runCases({
        {{"params", "check", "default.params"}, 0, {}, "default.params: reads completely"},
        {{"params", "check", "dropped.params"}, 1,
         {"dropped.params: line 2: expected `Y Bias`, found `Y Sharp`: a line is missing or out of place"},
         "dropped.params: does not read"},
        {{"params", "check", "comma.params"}, 1,
         {"comma.params: line 1: the value of Y Scale is `1,5`, with a decimal comma", "(write `1.5`)"}},
        {{"params", "check", "key.params"}, 1, {"key.params: line 1: expected `Y Scale`, found `Y Skale`"},
         "key.params: reads, but not as its names say"},
        {{"params", "check", "channel.params"}, 1, {"channel.params: line 4: expected `Y Noise`, found `M Noise`"}},
        {{"params", "check", "nan.params"}, 1, {"nan.params: line 22: the value of C Bias is `nan`, not a number"}},
        {{"params", "check", "huge.params"}, 1,
         {"huge.params: line 22: the value of C Bias is `1e400`, beyond the range of a number"}},
        {{"params", "check", "trailing.params"}, 1,
         {"trailing.params: line 22: text after the value of C Bias, `extra`"}},
        {{"params", "check", "noisy.params"}, 0,
         {"noisy.params: line 34: warning: Kd Noise is 6000, outside the plausible 0 to 1000"}, "1 warning"},
        // The bytes after a NUL are shown too, escaped.
        {{"params", "check", "nul.params"}, 1, {"nul.params: line 1: the value of Y Scale is `1\\x00junk`"}},
        {{"params", "check", "binary.params"}, 1, {"binary.params: ", "\\x"}},
        {{"params", "check", "dropped.params", "--json"}, 1, {}, "\"reads\":false", {}, {}, true},
        {{"params", "diff", "default.params", "noisy.params"}, 0, {}, "Kd Noise: 60 -> 6000\n1 value differs"},
        {{"params", "diff", "default.params", "default.params"}, 0, {}, "no values differ"},
        {{"params", "diff", "default.params", "noisy.params", "--json"}, 0, {},
         "{\"a\":60.0,\"b\":6000.0,\"value\":\"Kd Noise\"}", {}, {}, true},
        {{"params", "diff", "default.params", "dropped.params"}, 1, {"dropped.params: CNewRaster::ReadProcessParams"}},
        // print warns about what the reader takes silently, and names the
        // cause before the reader's failure.
        {{"print", "card.png", "--params", "key.params", "--out", "keyed", "--no-preview"}, 0,
         {"plvraster: warning: key.params: line 1: expected `Y Scale`, found `Y Skale`"}, "", {"keyed/manifest.json"}},
        {{"print", "card.png", "--params", "dropped.params", "--out", "dropped"}, 1,
         {"plvraster: warning: dropped.params: line 2: expected `Y Bias`, found `Y Sharp`",
          "plvraster: dropped.params: CNewRaster::ReadProcessParams"},
         "", {}, {"dropped"}},
    });
}

// decode fails on a panel the packing cannot have made, and reads the
// negative offsets print takes.
TEST_F(ToolCases, Decode)
{
    runCases({
        {{"decode", "base/black.bin", "--shift", "-8", "--png", "levels.png"}, 0, {},
         "base/black.bin: consistent panel", {"levels.png"}},
        {{"decode", "base/black.bin"}, 1,
         {"plvraster: base/black.bin: the dots are not a panel packed with offset 0"}, "inconsistent panel"},
        {{"decode", "damaged.bin", "--shift", "-8", "--csv", "damaged.csv"}, 1, {"damaged.bin: the dots are not"},
         "", {"damaged.csv"}},
        {{"decode", "base/yellow.bin", "--shift", "-8", "--json"}, 0, {}, "\"consistent\":true", {}, {}, true},
        {{"decode", "base/black.bin", "--shift", "-40"}, 2, {"plvraster: decode: --shift: Value -40 not in range -32 to 32"}},
    });
}

// Usage errors exit 2 with the tool's name and the command they concern.
TEST_F(ToolCases, UsageErrors)
{
    runCases({
        {{"frob"}, 2, {"plvraster: unknown command `frob`; the commands are print, batch"}},
        {{}, 2, {"plvraster: a command is needed: print, batch"}},
        {{"params", "frob"}, 2, {"plvraster: params: unknown command `frob`"}},
        {{"print"}, 2, {"plvraster: print: CARD is required", "plvraster: see `plvraster print --help`"}},
        {{"print", "card.png", "--span-limit", "-1"}, 2, {"--span-limit: Value -1 not in range 0 to 2147483647"}},
        {{"print", "card.png", "--black", "blue"}, 2, {"plvraster: print: --black: "}},
        {{"print", "card.png", "-q", "-v"}, 2, {"plvraster: print: "}},
        {{"print", "card.png", "--bogus"}, 2, {"plvraster: print: unknown option `--bogus`"}},
        {{"params", "check", "a", "b"}, 2, {"plvraster: params check: unexpected argument `b`"}},
        {{"--help"}, 0, {}, "Exit status: 0 success, 1 runtime error"},
    });
}

// A file name that is not UTF-8 is named in messages and in every JSON
// document, never a failure of its own.
TEST_F(ToolCases, NamesThatAreNotUtf8)
{
    runCases({
        {{"print", "caf\xe9.png", "--out", "latin"}, 0, {}, "caf\\xe9.png -> latin", {"latin/manifest.json"}},
        {{"print", "caf\xe9.png", "--out", "latin-json", "--no-preview", "--json"}, 0, {}, "\"card\":\"caf\\\\xe9.png\"",
         {"latin-json/manifest.json"}, {}, true},
        {{"print", "gone-\xe9.png", "--out", "gone"}, 1, {"plvraster: gone-\\xe9.png: no such file"}, "", {},
         {"gone"}},
    });
    const nlohmann::json m = nlohmann::json::parse(plvtest::readFile(dir_->file("latin/manifest.json")));
    EXPECT_EQ(m["input"]["card"], "caf\\xe9.png");
}

// batch takes folders (their card images) and @FILE lists as well as names.
TEST_F(ToolCases, BatchInputs)
{
    runCases({
        {{"batch", "deck", "--out", "from-deck", "--no-preview", "--json"}, 0, {}, "\"cards\":2",
         {"from-deck/a/manifest.json", "from-deck/b/manifest.json"}, {"from-deck/notes"}, true},
        {{"batch", "@list.txt", "--out", "from-list", "--no-preview"}, 0, {}, "cards: 2, failures: 0",
         {"from-list/card/manifest.json", "from-list/a/manifest.json"}},
        {{"batch", "empty-deck", "--out", "from-empty"}, 1,
         {"plvraster: empty-deck: the folder holds no card image"}, "", {}, {"from-empty"}},
        {{"batch", "@gone.txt", "--out", "from-gone"}, 1, {"plvraster: gone.txt: no such file"}, "", {},
         {"from-gone"}},
    });
}

// --json and -q on the summaries.
TEST_F(ToolCases, SummariesForScripts)
{
    runCases({
        {{"print", "card.png", "--out", "j", "--no-preview", "--json"}, 0, {}, "\"black\":\"resin\"", {"j/manifest.json"},
         {}, true},
        {{"batch", "card.png", "card.png", "--out", "bj", "--no-preview", "--json"}, 0, {}, "\"failures\":0",
         {"bj/card/manifest.json"}, {}, true},
        {{"lut", "check", "color.lut", "--json"}, 0, {}, "\"loads\":true", {}, {}, true},
        {{"gray", "card.png", "gray.png", "--json"}, 0, {}, "\"kind\":\"black and white\"", {"gray.png"}, {}, true},
        {{"params", "check", "noisy.params", "-q"}, 0, {}, "", {}, {}},
    });
    const plvtest::ToolRun quiet = runTool({"print", "card.png", "--out", "q", "--no-preview", "-q"}, dir_->path());
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    const plvtest::ToolRun quietCheck = runTool({"params", "check", "noisy.params", "-q"}, dir_->path());
    EXPECT_EQ(quietCheck.out + quietCheck.err, "");
}

}  // namespace
