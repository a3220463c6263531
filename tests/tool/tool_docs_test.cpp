// The help, the manual page and the bash completion: every command's help
// ends with two examples, and the generated manual page and completion
// know every command the built tool has.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "support/fixtures.h"
#include "tool_runner.h"

using plvtest::runTool;
using plvtest::TempDir;

namespace {

// Every command and group of the tool, as its help lists them.
const std::vector<std::vector<std::string>> kCommands = {
    {"print"}, {"batch"},          {"decode"},          {"params"},         {"params", "defaults"},
    {"params", "check"}, {"params", "diff"}, {"params", "show"}, {"lut"},     {"lut", "check"},
    {"gray"},  {"halftone"},       {"expand"},          {"tune"},
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace

TEST(ToolDocs, EveryHelpEndsWithTwoExamplesOfItsOwnCommand)
{
    TempDir dir;
    for (const auto& command : kCommands) {
        std::vector<std::string> args = command;
        args.push_back("--help");
        std::string name = "plvraster";
        for (const std::string& word : command) name += " " + word;
        SCOPED_TRACE(name);
        const plvtest::ToolRun run = runTool(args, dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> text = lines(run.out);
        while (!text.empty() && text.back().empty()) text.pop_back();
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text[text.size() - 3], "Examples:");
        for (std::size_t i = text.size() - 2; i < text.size(); ++i)
            EXPECT_TRUE(text[i] == "  " + name || text[i].rfind("  " + name + " ", 0) == 0) << text[i];
    }
}

// The manual page is valid man markup and has a section for every command.
TEST(ToolDocs, ManualPageCoversEveryCommand)
{
    const std::string page = plvtest::readFile(PLVRASTER_MANPAGE_PATH);
    EXPECT_EQ(page.find(".TH PLVRASTER 1"), page.find(".TH"));
    for (const char* section : {".SH COMMANDS", ".SH \"EXIT STATUS\"", ".SH EXAMPLES"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    for (const auto& command : kCommands) {
        std::string heading = ".SS \"plvraster";
        for (const std::string& word : command) heading += " " + word;
        EXPECT_NE(page.find(heading + "\""), std::string::npos) << heading;
    }
    // groff reads it without a warning.
    const std::string warnings =
        shell(std::string("groff -z -man -ww '") + PLVRASTER_MANPAGE_PATH + "' 2>&1");
    EXPECT_EQ(warnings, "");
}

// The completion, run in a real bash, offers what the tool takes.
TEST(ToolDocs, BashCompletionOffersCommandsOptionsAndChoices)
{
    struct Case {
        std::string words;  // after "plvraster"; a trailing space starts a new word
        std::string offered;
    } cases[] = {
        {"pr", "print"},
        {"", "print batch decode params lut gray halftone expand tune"},
        {"params ", "defaults check diff show"},
        {"print card.png --bl", "--black-lut --black"},
        {"print card.png --black ", "resin dye"},
        {"decode p.bin --j", "--json"},
        {"lut check --b", "--black"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string script = std::string("source '") + PLVRASTER_COMPLETION_PATH +
                                   "'; read -ra COMP_WORDS <<< \"plvraster " + c.words +
                                   "\"; [[ \"" + c.words +
                                   "\" == *' ' || -z \"" + c.words +
                                   "\" ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                   "_plvraster; echo \"${COMPREPLY[*]}\"";
        TempDir dir;
        plvtest::writeFile(dir.file("complete.sh"), script);
        EXPECT_EQ(shell("cd '" + dir.path() + "' && bash complete.sh"), c.offered + "\n");
    }
}
