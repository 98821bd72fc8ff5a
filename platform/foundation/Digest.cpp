#include "platform/foundation/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/foundation/LoadedLibraries.h"

namespace platform {

namespace {
// libcrypto is loaded when a digest is first made, not with the program: it is one of the larger
// libraries to map and relocate, and a run's first digest (an import's hash of its file) is made
// on a thread of its own beside the analysis, where loading it costs the start nothing.
#define QV_CRYPTO_FUNCTIONS(X) \
    X(EVP_Digest) X(EVP_DigestFinal_ex) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_MD_CTX_free) \
    X(EVP_MD_CTX_new) X(EVP_md5) X(EVP_sha256) X(HMAC)

struct CryptoApi {
#define QV_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    QV_CRYPTO_FUNCTIONS(QV_CRYPTO_MEMBER)
#undef QV_CRYPTO_MEMBER
};

const CryptoApi& crypto() {
    static const CryptoApi api = [] {
        CryptoApi loaded;
        const LoadedLibraries library({"libcrypto.so.3"});
        if (!library.error().empty()) endForMissingLibrary("libcrypto", library.error());
#define QV_CRYPTO_FIND(name)                                                     \
    loaded.name = reinterpret_cast<decltype(&::name)>(library.find(#name)); \
    if (!loaded.name) endForMissingLibrary("libcrypto", "no " #name);
        QV_CRYPTO_FUNCTIONS(QV_CRYPTO_FIND)
#undef QV_CRYPTO_FIND
        return loaded;
    }();
    return api;
}

std::string hexOf(const unsigned char* bytes, unsigned int length) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}
}  // namespace

std::optional<std::string> sha256OfFile(const std::string& path, const std::atomic<bool>* cancel) {
    // Opened without waiting (a FIFO would wait for a writer), then checked to be a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const CryptoApi& c = crypto();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(c.EVP_MD_CTX_new(), c.EVP_MD_CTX_free);
    if (!ctx || c.EVP_DigestInit_ex(ctx.get(), c.EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buf(65536);
    for (;;) {
        if (cancel && cancel->load()) return std::nullopt;
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (c.EVP_DigestUpdate(ctx.get(), buf.data(), size_t(n)) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (c.EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
    return hexOf(digest, length);
}

std::string hmacSha256Hex(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const CryptoApi& c = crypto();
    if (!c.HMAC(c.EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
              message.size(), digest, &length))
        return "";
    return hexOf(digest, length);
}

std::optional<std::array<uint8_t, 16>> md5Digest(const void* bytes, size_t length) {
    std::array<uint8_t, 16> out{};
    unsigned int got = 0;
    const CryptoApi& c = crypto();
    if (c.EVP_Digest(bytes, length, out.data(), &got, c.EVP_md5(), nullptr) != 1 || got != out.size())
        return std::nullopt;
    return out;
}

}  // namespace platform
