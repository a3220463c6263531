// Output files that never look complete before they are: everything is
// written to a temporary name beside the target and renamed over it only
// when the whole content is on disk.
#ifndef PLVRASTER_TOOL_OUTPUT_FILE_H
#define PLVRASTER_TOOL_OUTPUT_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace plvtool {

class OutputFile {
public:
    // Opens the temporary file; throws ToolError naming `path` on failure.
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // removes the temporary file unless commit() succeeded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() { return file_; }
    const std::string& path() const { return path_; }
    void write(const void* data, std::size_t size);
    // Flushes and closes the temporary file, throwing when the content did
    // not all reach it (a full disk shows here); the target is untouched.
    void close();
    // Closes (if not yet) and renames the temporary file over the target.
    void commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// "PID-N", different on every call in this process and from every other
// process's: the tail of the tool's temporary names.
std::string uniqueSuffix();

// The whole of `data` to `path`, through a temporary file.
void writeFileAtomic(const std::string& path, const void* data, std::size_t size);
// The whole of `data` to a new file at `path` in a folder no one else
// sees yet (an output set's staging folder): no temporary name to rename,
// since the folder itself goes into place whole. Refuses a file already
// there; a failed write removes what it wrote. Throws ToolError.
void writeNewFile(const std::string& path, const void* data, std::size_t size);
void writeTextAtomic(const std::string& path, const std::string& text);

// An empty file of our own in the temporary directory, created
// exclusively, removed again when the object goes.
class TemporaryFile {
public:
    TemporaryFile();
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Creates a directory and its parents; throws ToolError when it cannot.
void makeDirectories(const std::string& path);

// The whole file; throws ToolError naming the file when it cannot be read.
std::string readWholeFile(const std::string& path);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_OUTPUT_FILE_H
