// SHA-256 of panel files, for the manifest.
#ifndef PLVRASTER_TOOL_DIGEST_H
#define PLVRASTER_TOOL_DIGEST_H

#include <cstddef>
#include <string>

namespace plvtool {

// Lower-case hex digest.
std::string sha256Hex(const void* data, std::size_t size);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_DIGEST_H
