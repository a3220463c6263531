/*
 * Writes files so that a failed run leaves no half-written output, and holds the helpers for
 * temporary files, directories and whole-file reads. An OutputFile writes to a hidden file beside
 * its target, and commit() closes that and renames it into place; without a commit the destructor
 * removes it. Failures are thrown as exceptions, except in destructors.
 */
#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "errors.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define plv_getpid _getpid
#else
#include <unistd.h>
#define plv_getpid getpid
#endif

namespace plvtool {

namespace fs = std::filesystem;

// The process id tells processes apart and the atomic counter tells calls and threads apart:
// "4711-0", then "4711-1".
std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    return std::to_string(plv_getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

namespace {

std::string temporaryNameFor(const std::string& path)
{
    // Unique per process and per call, so that batch workers writing into
    // the same directory never share a temporary file.
    fs::path target(path);
    // Staying in the target's directory keeps the later rename within one file system. "out/a.bin"
    // becomes "out/.a.bin.partial-4711-0".
    return (target.parent_path() / ("." + target.filename().string() + ".partial-" + uniqueSuffix())).string();
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path), temporary_(temporaryNameFor(path))
{
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_) throw fileError(path_, std::string("cannot create the file: ") + std::strerror(errno));
}

OutputFile::~OutputFile()
{
    if (file_) std::fclose(file_);
    // Also cleans up after a failed rename. The close comes first because Windows does not remove
    // a file that is open this way.
    if (!committed_) std::remove(temporary_.c_str());
}

// Must come before close() or commit(), which clear file_.
void OutputFile::write(const void* data, std::size_t size)
{
    if (size && std::fwrite(data, 1, size, file_) != size)
        throw fileError(path_, std::string("cannot write the file: ") + std::strerror(errno));
}

void OutputFile::close()
{
    if (!file_) return;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    // fclose comes first in the expression so that it runs even after a failed flush. Clearing
    // file_ before the throw keeps the destructor from closing it twice.
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) throw fileError(path_, "cannot write the file (disk full?)");
}

void OutputFile::commit()
{
    // Buffered data may fail only at the close, so closing first keeps a broken file from
    // replacing the target.
    close();
    std::error_code error;
    fs::rename(temporary_, path_, error);
    if (error) throw fileError(path_, "cannot rename the finished file into place: " + error.message());
    committed_ = true;
}

void writeFileAtomic(const std::string& path, const void* data, std::size_t size)
{
    OutputFile out(path);
    out.write(data, size);
    out.commit();
}

void writeNewFile(const std::string& path, const void* data, std::size_t size)
{
    // The "x" makes the open fail when the path exists, so the remove below can only hit a file
    // made here.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) throw fileError(path, std::string("cannot create the file: ") + std::strerror(errno));
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Saved at once, as the flush, close and remove may change errno.
    const int writeError = errno;
    bool ok = written && std::fflush(file) == 0 && !std::ferror(file);
    ok = std::fclose(file) == 0 && ok;
    if (ok) return;
    std::remove(path.c_str());
    if (!written) throw fileError(path, std::string("cannot write the file: ") + std::strerror(writeError));
    throw fileError(path, "cannot write the file (disk full?)");
}

void writeTextAtomic(const std::string& path, const std::string& text)
{
    writeFileAtomic(path, text.data(), text.size());
}

TemporaryFile::TemporaryFile()
{
    std::string pattern = (fs::temp_directory_path() / "plvraster-XXXXXX").string();
#ifdef _WIN32
    if (_mktemp_s(pattern.data(), pattern.size() + 1) != 0) throw ToolError("cannot create a temporary file");
    std::FILE* f = std::fopen(pattern.c_str(), "wbx");
    if (!f) throw fileError(pattern, "cannot create a temporary file");
    std::fclose(f);
#else
    // mkstemp creates the file and writes its real name over the X's in `pattern`.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw fileError(pattern, std::string("cannot create a temporary file: ") + std::strerror(errno));
    close(fd);
#endif
    path_ = pattern;
}

TemporaryFile::~TemporaryFile()
{
    std::error_code ignored;
    fs::remove(path_, ignored);
}

void makeDirectories(const std::string& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    if (error || !fs::is_directory(path, error))
        throw fileError(path, "cannot create the output directory" + (error ? ": " + error.message() : ""));
}

std::string readWholeFile(const std::string& path)
{
    std::error_code error;
    if (!fs::exists(path, error)) throw fileError(path, "no such file");
    if (fs::is_directory(path, error)) throw fileError(path, "is a directory, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fileError(path, std::string("cannot open the file: ") + std::strerror(errno));
    std::ostringstream content;
    // An empty file sets the fail bit on `content`, not the bad bit on `in`, so it returns an
    // empty string without an error.
    content << in.rdbuf();
    if (in.bad()) throw fileError(path, "cannot read the file");
    return content.str();
}

}  // namespace plvtool
