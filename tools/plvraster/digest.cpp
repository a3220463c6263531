#include "digest.h"

#include <openssl/evp.h>

#include <memory>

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

std::string sha256Hex(const void* data, std::size_t size)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || !sha256Method() || EVP_DigestInit_ex(context.get(), sha256Method(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data, size) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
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

}  // namespace plvtool
