#include "tune_input.h"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "errors.h"
#include "card_input.h"

namespace plvtool {

MemoryFile::MemoryFile(const std::string& bytes)
{
    fd_ = memfd_create("plvraster-upload", MFD_CLOEXEC);
    if (fd_ < 0) throw ToolError(std::string("cannot hold the upload in memory: ") + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd_);
            throw ToolError(std::string("cannot hold the upload in memory: ") + std::strerror(error));
        }
        done += std::size_t(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile()
{
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// The page's fit switch is the command line's bare --fit.
CardInputOptions uploadOptions(bool fit)
{
    CardInputOptions options;
    options.fit = fit ? FitMode::kCover : FitMode::kNone;
    return options;
}

}  // namespace

RgbImage loadCardFile(const std::string& path, bool fit) { return loadCard(path, uploadOptions(fit)).image; }

RgbImage loadCardBytes(const std::string& bytes, const std::string& label, bool fit)
{
    return loadCardFromMemory(bytes.data(), bytes.size(), label, uploadOptions(fit)).image;
}

}  // namespace plvtool
