// The library's messages on standard error, asked for with PLVRASTER_DEBUG.
// The variable is read once, when the library loads, so each case runs in
// a fresh child process: this test program again, running only the host
// below, with its standard error caught.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PLVRaster.h"
#include "support/fixtures.h"

namespace {

constexpr const char* kChildMark = "PLV_DEBUG_MESSAGES_CHILD";

// What the child does: a mistyped settings path, then an overlay panel
// asked for 40 rows down (held at 32, which the packing reports).
TEST(DebugMessagesChild, FailedReadAndHeldOffset) {
    const char* missing = std::getenv(kChildMark);
    if (missing == nullptr) GTEST_SKIP() << "runs only as the child of DebugMessages";
    void* library = dlopen(PLV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* read = reinterpret_cast<decltype(::PLVReadProcessParams)*>(dlsym(library, "PLVReadProcessParams"));
    auto* overlay = reinterpret_cast<decltype(::PLVRasterizeO)*>(dlsym(library, "PLVRasterizeO"));
    auto* release = reinterpret_cast<decltype(::PLVFreeMemory)*>(dlsym(library, "PLVFreeMemory"));
    auto* luts = reinterpret_cast<decltype(::PLVSetLUTSFilePaths)*>(dlsym(library, "PLVSetLUTSFilePaths"));
    ASSERT_TRUE(read && overlay && release && luts);
    EXPECT_EQ(read(missing), 0);
    const std::string data = std::string(PLV_SOURCE_DIR) + "/data/";
    EXPECT_EQ(luts((data + "color.lut").c_str(), (data + "black.lut").c_str()), 1);
    const std::vector<uint8_t> grey(1024 * 640, 128);
    float yOffset = 40.0f;
    uint8_t* panel = nullptr;
    EXPECT_EQ(overlay(grey.data(), &yOffset, &panel, nullptr, 1, 9), 1);
    EXPECT_EQ(yOffset, 32.0f);
    release(panel);
    dlclose(library);
}

struct Child {
    int status = -1;
    std::string standardError;
};

// Runs the child case with PLVRASTER_DEBUG unset (null) or set to `debug`.
Child runChild(const char* debug, const std::string& missing) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (debug != nullptr)
            setenv("PLVRASTER_DEBUG", debug, 1);
        else
            unsetenv("PLVRASTER_DEBUG");
        setenv(kChildMark, missing.c_str(), 1);
        execl("/proc/self/exe", "child", "--gtest_filter=DebugMessagesChild.*", "--gtest_brief=1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    Child child;
    char chunk[4096];
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) child.standardError.append(chunk, n);
    close(pipeEnds[0]);
    waitpid(pid, &child.status, 0);
    return child;
}

TEST(DebugMessages, OnStandardErrorOnlyWhenAskedFor) {
    plvtest::TempDir dir;
    const std::string missing = dir.file("mistyped.params");
    const std::string failedRead = "PLVRaster: CNewRaster::ReadProcessParams - Unable to open file:" + missing + "\n";
    const std::string heldOffset = "PLVRaster: PLVRaster - SetPixel - Y offset Error +\n";
    struct Case {
        const char* debug;  // null: the variable is not set
        bool messages;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug == nullptr ? "unset" : std::string("PLVRASTER_DEBUG=") + c.debug);
        const Child child = runChild(c.debug, missing);
        ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.standardError;
        if (!c.messages) {
            EXPECT_EQ(child.standardError, "");
            continue;
        }
        // Every line the library wrote carries the prefix and ends.
        EXPECT_NE(child.standardError.find(failedRead), std::string::npos) << child.standardError;
        EXPECT_NE(child.standardError.find(heldOffset), std::string::npos) << child.standardError;
        std::size_t lines = 0;
        for (std::size_t at = 0; at < child.standardError.size(); ++lines) {
            EXPECT_EQ(child.standardError.compare(at, 11, "PLVRaster: "), 0) << child.standardError.substr(at);
            const std::size_t end = child.standardError.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "a message without its line end";
            at = end + 1;
        }
        EXPECT_GE(lines, 2u);
    }
}

}  // namespace
