#include "digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
#else
    return EVP_sha256();
#endif
}

}  // namespace

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Context startDigest()
{
    Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || !sha256Method() || EVP_DigestInit_ex(context.get(), sha256Method(), nullptr) != 1)
        throw ToolError("SHA-256 is not available from the crypto library");
    return context;
}

std::string finishDigest(Context& context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw ToolError("SHA-256 is not available from the crypto library");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace

std::string sha256Hex(const void* data, std::size_t size)
{
    Context context = startDigest();
    if (EVP_DigestUpdate(context.get(), data, size) != 1)
        throw ToolError("SHA-256 is not available from the crypto library");
    return finishDigest(context);
}

std::string sha256File(const std::string& path)
{
    // The messages a reader of the whole file gives.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw fileError(path, "no such file");
    if (std::filesystem::is_directory(path, error)) throw fileError(path, "is a directory, not a file");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw fileError(path, std::string("cannot open the file: ") + std::strerror(errno));
    Context context = startDigest();
    std::vector<unsigned char> buffer(1 << 16);
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1)
            throw ToolError("SHA-256 is not available from the crypto library");
    if (std::ferror(file.get())) throw fileError(path, "cannot read the file");
    return finishDigest(context);
}

}  // namespace plvtool
