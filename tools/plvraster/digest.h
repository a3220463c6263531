// SHA-256 of panel files and of the files a card was made from, for the
// manifest.
#ifndef PLVRASTER_TOOL_DIGEST_H
#define PLVRASTER_TOOL_DIGEST_H

#include <cstddef>
#include <string>

namespace plvtool {

// Lower-case hex digest.
std::string sha256Hex(const void* data, std::size_t size);

// Of a whole file, read in pieces; throws ToolError naming the file.
std::string sha256File(const std::string& path);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_DIGEST_H
