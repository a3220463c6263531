// How the tuning page's inputs reach the tool's input stage: a file named
// on the command line, or the bytes of an upload. Uploads are held in
// anonymous memory files that have no name in any directory, so nothing a
// browser sends is ever written to disk, let alone under a name it chose;
// readers that want a path get the memory file's /proc/self/fd path.
#ifndef PLVRASTER_TOOL_TUNE_INPUT_H
#define PLVRASTER_TOOL_TUNE_INPUT_H

#include <memory>
#include <string>

#include "image_io.h"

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

// A card (or overlay) image as print reads it, from a path or from bytes;
// `label` names it in messages. Throws ToolError.
RgbImage loadCardFile(const std::string& path, bool fit);
RgbImage loadCardBytes(const std::string& bytes, const std::string& label, bool fit);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_TUNE_INPUT_H
