// The tuning page's uploads of files the engine reads by path (parameter
// and lookup files) are held in anonymous memory files that have no name
// in any directory, so nothing a browser sends is ever written to disk,
// let alone under a name it chose; the engine's readers get the memory
// file's /proc/self/fd path. Images go to the input stage as bytes.
#ifndef PLVRASTER_TOOL_TUNE_INPUT_H
#define PLVRASTER_TOOL_TUNE_INPUT_H

#include <memory>
#include <string>


namespace plvtool {

class MemoryFile {
public:
    // Holds `bytes`; throws ToolError when no memory file can be made.
    explicit MemoryFile(const std::string& bytes);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    // A path that opens the bytes, valid while the object lives.
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_TUNE_INPUT_H
