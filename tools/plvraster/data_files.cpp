/*
 * Finds the shipped data files by trying directories in a fixed order and testing each for the
 * three files the tool needs. A file the user named bypasses the search, and an explicit directory
 * replaces it. Otherwise the search starts from the location of the running executable, so the
 * tool works from a build tree and from an installation.
 */
#include "data_files.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "errors.h"

#ifndef PLVRASTER_INSTALL_DATA_DIR
#define PLVRASTER_INSTALL_DATA_DIR ""
#endif
#ifndef PLVRASTER_RELATIVE_DATA_DIR
#define PLVRASTER_RELATIVE_DATA_DIR "../share/plvraster"
#endif

namespace plvtool {

namespace fs = std::filesystem;

namespace {

// A directory counts as the data directory when it holds the defaults.
bool holdsData(const fs::path& dir)
{
    // The error_code overloads make an absent or unreadable directory count as a plain no, so the
    // search can go on.
    std::error_code error;
    return fs::is_regular_file(dir / "default.params", error) && fs::is_regular_file(dir / "color.lut", error) &&
           fs::is_regular_file(dir / "black.lut", error);
}

}  // namespace

std::string executablePath(const char* argv0)
{
    std::error_code error;
    // Works on Linux; elsewhere the link is missing and argv0 is resolved against the current
    // directory.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) return self.string();
    return argv0 ? fs::absolute(argv0, error).string() : std::string();
}

std::string findDataDir(const std::string& explicitDir, const char* argv0)
{
    if (!explicitDir.empty()) {
        if (!holdsData(explicitDir))
            throw fileError(explicitDir, "not a data directory (default.params, color.lut, black.lut missing)");
        return explicitDir;
    }
    const fs::path exeDir = fs::path(executablePath(argv0)).parent_path();
    // For /usr/bin/plvraster this tries /usr/bin/data, then /usr/share/plvraster.
    std::vector<fs::path> candidates = {exeDir / "data", exeDir / PLVRASTER_RELATIVE_DATA_DIR};
    if (*PLVRASTER_INSTALL_DATA_DIR) candidates.emplace_back(PLVRASTER_INSTALL_DATA_DIR);
    for (const fs::path& dir : candidates)
        if (holdsData(dir)) return dir.lexically_normal().string();
    throw ToolError("the shipped data (default.params, color.lut, black.lut) was not found next to " +
                    exeDir.string() + " nor in the installation; name the files or use --data-dir");
}

std::string dataFileOr(const std::string& given, const std::string& name, const std::string& explicitDir,
                       const char* argv0)
{
    if (!given.empty()) return given;
    return (fs::path(findDataDir(explicitDir, argv0)) / name).string();
}

}  // namespace plvtool
