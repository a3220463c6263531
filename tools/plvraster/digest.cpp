/*
 * Computes SHA-256 and 128-bit XXH3 digests of memory blocks and files, as lowercase hex text. The
 * file versions feed a running hash state from one shared piecewise reader, so a large file is not
 * held in memory, and their result equals that of the memory versions for the same bytes. The
 * panel functions at the end choose between the two algorithms by kind. The field name and the
 * digest must be asked for with the same kind, or a digest is stored under the wrong label.
 */
#include "digest.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "errors.h"

namespace plvtool {

namespace {

// The digest looked up once: each implicit look-up takes the crypto
// library's global method store lock, which batch workers would queue on.
const EVP_MD* sha256Method()
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // Initialised once even when several threads arrive together, and kept until the process ends.
    // A failed fetch leaves null, which startDigest turns into an error.
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
#else
    return EVP_sha256();
#endif
}

std::string hex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The returned context is ready for updates and frees itself, also when a later step throws.
Context startDigest()
{
    Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || !sha256Method() || EVP_DigestInit_ex(context.get(), sha256Method(), nullptr) != 1)
        throw ToolError("SHA-256 is not available from the crypto library");
    return context;
}

// Ends the calculation, so the context takes no more data afterwards. SHA-256 fills 32 bytes of
// the buffer, which gives 64 characters.
std::string finishDigest(Context& context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw ToolError("SHA-256 is not available from the crypto library");
    return hex(digest, length);
}

}  // namespace

std::string sha256Hex(const void* data, std::size_t size)
{
    Context context = startDigest();
    if (EVP_DigestUpdate(context.get(), data, size) != 1)
        throw ToolError("SHA-256 is not available from the crypto library");
    return finishDigest(context);
}

namespace {

// Hands `take` the whole file in pieces, with the messages a reader of the
// whole file gives.
void readInPieces(const std::string& path, const std::function<void(const unsigned char*, std::size_t)>& take)
{
    // The error_code forms keep filesystem exceptions out, so failures arrive as fileError with
    // the path. A directory is tested for explicitly, because on Linux fopen can open one for
    // reading and only the read fails.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw fileError(path, "no such file");
    if (std::filesystem::is_directory(path, error)) throw fileError(path, "is a directory, not a file");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw fileError(path, std::string("cannot open the file: ") + std::strerror(errno));
    // Pieces of up to 65536 bytes: a file of 150000 arrives as 65536, 65536 and 18928. For an
    // empty file take is not called, and the digest is that of no data.
    std::vector<unsigned char> buffer(1 << 16);
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) take(buffer.data(), got);
    // fread returns 0 at the end and on an error alike. Without this test a broken read would give
    // a valid-looking digest of only part of the file.
    if (std::ferror(file.get())) throw fileError(path, "cannot read the file");
}

std::string xxh128Text(XXH128_hash_t hash)
{
    // The canonical form has a fixed byte order, so the 32 characters are the same on
    // little-endian and big-endian machines.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return hex(canonical.digest, sizeof canonical.digest);
}

}  // namespace

std::string sha256File(const std::string& path)
{
    Context context = startDigest();
    readInPieces(path, [&context](const unsigned char* data, std::size_t size) {
        // A throw from here passes through readInPieces, whose file handle is closed on the way
        // out.
        if (EVP_DigestUpdate(context.get(), data, size) != 1)
            throw ToolError("SHA-256 is not available from the crypto library");
    });
    return finishDigest(context);
}

std::string xxh128Hex(const void* data, std::size_t size) { return xxh128Text(XXH3_128bits(data, size)); }

std::string xxh128File(const std::string& path)
{
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
    // The state is allocated on the heap and is null when memory runs out; the reset must come
    // before the first update.
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) throw std::bad_alloc();
    readInPieces(path, [&state](const unsigned char* data, std::size_t size) {
        XXH3_128bits_update(state.get(), data, size);
    });
    return xxh128Text(XXH3_128bits_digest(state.get()));
}

const char* panelDigestField(PanelDigest kind) { return kind == PanelDigest::kSha256 ? "sha256" : "xxh3_128"; }

std::string panelDigestHex(PanelDigest kind, const void* data, std::size_t size)
{
    return kind == PanelDigest::kSha256 ? sha256Hex(data, size) : xxh128Hex(data, size);
}

std::string panelDigestFile(PanelDigest kind, const std::string& path)
{
    return kind == PanelDigest::kSha256 ? sha256File(path) : xxh128File(path);
}

}  // namespace plvtool
