// The tool's output does not depend on the kernel forms it runs: the same
// card printed, turned grey and halftoned under every ceiling this
// processor gives another path for (PLVRASTER_FORMS) writes the same files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/kernel_forms.h"
#include "tool_runner.h"

namespace {

using plvtest::runTool;
using plvtest::TempDir;

const char* const kOutputs[] = {"card/yellow.bin", "card/black.bin",    "card/magenta.bin", "card/cyan.bin",
                                "card/overlay.bin", "card/separation.png", "gray.png",        "half.png"};

TEST(ToolForms, EveryFormWritesTheSameFiles)
{
    std::vector<std::string> first;
    for (const plv::KernelForm form : plvtest::engineForms()) {
        SCOPED_TRACE(plvtest::formName(form));
        TempDir dir;
        const std::string env = "export PLVRASTER_FORMS=" + plvtest::formName(form);
        const plvtest::ToolRun print = runTool({"print", plvtest::sampleCard(), "--out", "card"}, dir.path(), env);
        ASSERT_EQ(print.exitCode, 0) << print.err;
        ASSERT_EQ(runTool({"gray", plvtest::sampleCard(), "gray.png"}, dir.path(), env).exitCode, 0);
        ASSERT_EQ(runTool({"halftone", plvtest::sampleCard(), "half.png"}, dir.path(), env).exitCode, 0);
        std::vector<std::string> files;
        for (const char* name : kOutputs) {
            files.push_back(plvtest::readFile(dir.file(name)));
            EXPECT_FALSE(files.back().empty()) << name;
        }
        if (first.empty()) {
            first = files;
            continue;
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_TRUE(files[i] == first[i]) << kOutputs[i] << " differs from the portable form's";
        }
    }
}

}  // namespace
