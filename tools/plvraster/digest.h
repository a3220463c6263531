// Digests of panel files and of the files a card was made from, for the
// manifest.
#ifndef PLVRASTER_TOOL_DIGEST_H
#define PLVRASTER_TOOL_DIGEST_H

#include <cstddef>
#include <string>

namespace plvtool {

// Lower-case hex SHA-256.
std::string sha256Hex(const void* data, std::size_t size);

// Of a whole file, read in pieces; throws ToolError naming the file.
std::string sha256File(const std::string& path);

// Lower-case hex XXH3-128 in its canonical (big-endian) form, as
// `xxh128sum` prints it.
std::string xxh128Hex(const void* data, std::size_t size);
std::string xxh128File(const std::string& path);

// The digest a manifest gives each panel: SHA-256 (print's, and batch's
// with --sha256) or XXH3-128 (batch's by default: the same check that the
// files are whole at some twenty times the speed, where no one needs a
// cryptographic digest). The manifest names it by its field.
enum class PanelDigest { kSha256, kXxh3 };
const char* panelDigestField(PanelDigest kind);  // "sha256" or "xxh3_128"
std::string panelDigestHex(PanelDigest kind, const void* data, std::size_t size);
std::string panelDigestFile(PanelDigest kind, const std::string& path);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_DIGEST_H
