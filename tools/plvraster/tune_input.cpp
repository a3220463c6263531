/*
 * Writes a byte string to an anonymous memory file and gives out a /proc path through which it can
 * be opened again.
 */
#include "tune_input.h"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "errors.h"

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
            // close() may change errno, so it is saved first. The descriptor is closed by hand
            // because the destructor does not run when the constructor throws.
            const int error = errno;
            ::close(fd_);
            throw ToolError(std::string("cannot hold the upload in memory: ") + std::strerror(error));
        }
        done += std::size_t(n);
    }
    // Opening this path starts at offset 0, although fd_ itself stands at the end after the
    // writes.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile()
{
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace plvtool
