#include "tune_input.h"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "errors.h"
#include "fit.h"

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

RgbImage loadCardFile(const std::string& path, bool fit) { return prepareCard(readImage(path), fit, path); }

RgbImage loadCardBytes(const std::string& bytes, const std::string& label, bool fit)
{
    const MemoryFile file(bytes);
    try {
        return prepareCard(readImage(file.path()), fit, label);
    } catch (const ToolError& e) {
        // The reader names the memory file; the page knows the upload.
        std::string message = e.what();
        if (message.rfind(file.path(), 0) == 0) message = label + message.substr(file.path().size());
        throw ToolError(message);
    }
}

}  // namespace plvtool
