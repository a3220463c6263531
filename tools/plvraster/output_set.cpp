#include "output_set.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "card_engine.h"
#include "errors.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

namespace plvtool {

namespace fs = std::filesystem;

bool isCardOutputName(const std::string& name)
{
    if (name == "manifest.json" || name == "separation.png" || name == "contact-sheet.png") return true;
    for (const char* panel : kPanelNames)
        if (name == std::string(panel) + ".bin" || name == std::string(panel) + ".png") return true;
    // What OutputFile writes before it renames.
    return name.size() > 1 && name[0] == '.' && name.find(".partial-") != std::string::npos;
}

std::string cardFolderName(const std::string& cardPath)
{
    std::string stem = fs::path(cardPath).filename().string();
    const std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem.erase(dot);
    for (char& c : stem) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(u < 128 && std::isalnum(u)) && c != '-' && c != '_' && c != '.') c = '_';
    }
    stem.erase(0, stem.find_first_not_of('.'));
    if (stem.size() > 100) stem.resize(100);
    return stem.empty() ? "card" : stem;
}

namespace {

// A folder that only an earlier run of ours filled may be replaced whole.
bool holdsOnlyCardOutputs(const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || !isCardOutputName(it->path().filename().string())) return false;
    }
    return !error;
}

// A folder that is a mount point cannot be moved; its files can.
bool isMountPoint(const fs::path& folder)
{
#ifndef _WIN32
    struct stat own {}, parent {};
    const fs::path up = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    return stat(folder.c_str(), &own) == 0 && stat(up.c_str(), &parent) == 0 && own.st_dev != parent.st_dev;
#else
    (void)folder;
    return false;
#endif
}

// Staging folders and set-aside earlier sets of `folder` that a process
// killed outright (SIGKILL, a power cut) left beside it. Only those of a
// process that is gone: a live one may still be writing its set.
//
// Each parent folder is read once a process: a batch makes thousands of
// card folders in one parent, and reading it again for every card would
// cost the square of the card count. What a read finds stays true (a gone
// process comes not back); one that dies later is tidied by the next run.
void removeAbandonedSiblings(const fs::path& folder)
{
#ifndef _WIN32
    struct Left {
        std::string name;
        fs::path path;
    };
    static std::mutex mutex;
    static std::map<std::string, std::vector<Left>> leftIn;  // by parent folder
    const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    std::vector<fs::path> abandoned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = leftIn.find(parent.string());
        if (found == leftIn.end()) {
            std::vector<Left> left;
            std::error_code error;
            for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
                const std::string name = it->path().filename().string();
                if (name.size() < 2 || name[0] != '.') continue;
                for (const char* kind : {".partial-", ".old-"}) {
                    // The name's tail is PID-N.
                    const std::size_t at = name.rfind(kind);
                    if (at == std::string::npos || at == 0) continue;
                    const std::string tail = name.substr(at + std::strlen(kind));
                    const std::size_t dash = tail.find('-');
                    if (dash == 0 || dash == std::string::npos ||
                        tail.find_first_not_of("0123456789-") != std::string::npos || !it->is_directory(error))
                        continue;
                    const long pid = std::strtol(tail.substr(0, dash).c_str(), nullptr, 10);
                    if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) left.push_back({name, it->path()});
                    break;
                }
            }
            found = leftIn.emplace(parent.string(), std::move(left)).first;
        }
        std::vector<Left>& left = found->second;
        for (const char* kind : {".partial-", ".old-"}) {
            const std::string prefix = "." + folder.filename().string() + kind;
            for (auto it = left.begin(); it != left.end();) {
                const std::string tail = it->name.rfind(prefix, 0) == 0 ? it->name.substr(prefix.size()) : "";
                if (!tail.empty() && tail.find_first_not_of("0123456789-") == std::string::npos) {
                    abandoned.push_back(it->path);
                    it = left.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    std::error_code error;
    for (const fs::path& p : abandoned) fs::remove_all(p, error);
#else
    (void)folder;
#endif
}

std::string hiddenSibling(const fs::path& folder, const char* kind)
{
    const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    return (parent / ("." + folder.filename().string() + "." + kind + "-" + uniqueSuffix())).string();
}

// Exchanges two folders in one step where the system can, so that no
// moment shows neither; else the old one steps aside first.
bool exchangeFolders(const std::string& a, const std::string& b)
{
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
    if (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kExchange) == 0) return true;
#else
    (void)a;
    (void)b;
#endif
    return false;
}

}  // namespace

OutputSet::OutputSet(std::string folder) : folder_(std::move(folder))
{
    // "out/" names the folder "out"; its sibling must not land inside it.
    fs::path path = fs::path(folder_).lexically_normal();
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
    target_ = path;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    const bool exists = fs::exists(status);
    if (exists && !fs::is_directory(status) && !fs::is_symlink(status))
        throw fileError(folder_, "exists and is not a folder");
    // "." and ".." cannot be renamed; nor can a folder that holds more than a card.
    const std::string name = path.filename().string();
    if (exists && (name.empty() || name == "." || name == ".." || fs::is_symlink(status) ||
                   !holdsOnlyCardOutputs(path) || isMountPoint(path))) {
        stageInPlace();
        return;
    }
    if (path.has_parent_path()) makeDirectories(path.parent_path().string());
    removeAbandonedSiblings(path);
    const std::string staging = hiddenSibling(path, "partial");
    if (!fs::create_directory(staging, error) || error) {
        // A parent that takes no new folder may still have ours in it.
        if (!exists) throw fileError(folder_, "cannot create the output folder: " + error.message());
        stageInPlace();
        return;
    }
    staging_ = staging;
}

void OutputSet::stageInPlace()
{
    makeDirectories(folder_);
    staging_.clear();
}

OutputSet::~OutputSet()
{
    if (committed_) return;
    pending_.clear();  // each removes its temporary
    if (!staging_.empty()) {
        std::error_code ignored;
        fs::remove_all(staging_, ignored);
    }
}

void OutputSet::add(const std::string& name, const void* data, std::size_t size)
{
    if (!staging_.empty()) {
        const std::string staged = (fs::path(staging_) / name).string();
        try {
            writeNewFile(staged, data, size);
        } catch (const ToolError& e) {
            // Named as the user knows it, not by the hidden folder.
            const std::string message = e.what();
            throw fileError((fs::path(folder_) / name).string(),
                            message.rfind(staged + ": ", 0) == 0 ? message.substr(staged.size() + 2) : message);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(name);
        return;
    }
    auto file = std::make_unique<OutputFile>((fs::path(folder_) / name).string());
    file->write(data, size);
    file->close();
    std::lock_guard<std::mutex> lock(mutex_);
    names_.push_back(name);
    pending_.push_back(std::move(file));
}

void OutputSet::commit(const std::string& manifestName, const std::string& manifest)
{
    if (!staging_.empty()) {
        writeNewFile((fs::path(staging_) / manifestName).string(), manifest.data(), manifest.size());
        swapIn();
    } else {
        renameInPlace();
        writeTextAtomic((fs::path(folder_) / manifestName).string(), manifest);
    }
    committed_ = true;
}

void OutputSet::swapIn()
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(target_, error))) {
        fs::rename(staging_, target_, error);
        if (error) throw fileError(folder_, "cannot move the finished folder into place: " + error.message());
        staging_.clear();
        return;
    }
    // The new folder takes the place of the old one with its access rights.
    fs::permissions(staging_, fs::status(target_, error).permissions(), error);
    if (!exchangeFolders(staging_, target_.string())) {
        const std::string aside = hiddenSibling(target_, "old");
        fs::rename(target_, aside, error);
        if (error) throw fileError(folder_, "cannot move the earlier card's folder aside: " + error.message());
        fs::rename(staging_, target_, error);
        if (error) {
            std::error_code ignored;
            fs::rename(aside, target_, ignored);
            throw fileError(folder_, "cannot move the finished folder into place: " + error.message());
        }
        staging_ = aside;
    }
    // What is left under the staging name now is the earlier set.
    fs::remove_all(staging_, error);
    staging_.clear();
}

void OutputSet::renameInPlace()
{
    // The manifest goes first: until the new one is written the folder
    // does not claim to hold a complete card.
    std::error_code ignored;
    fs::remove(fs::path(folder_) / "manifest.json", ignored);
    for (const std::unique_ptr<OutputFile>& file : pending_) file->commit();
    pending_.clear();
    // Files of an earlier run that this one did not write (previews it was
    // told not to make, a tile it does not draw) go too.
    std::error_code error;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isCardOutputName(name) || !it->is_regular_file(ignored)) continue;
        bool written = false;
        for (const std::string& n : names_) written = written || n == name;
        if (!written) stale.push_back(it->path());
    }
    for (const fs::path& p : stale) fs::remove(p, ignored);
}

}  // namespace plvtool
