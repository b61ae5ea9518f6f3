#include "scanning/hasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "support/file_descriptor.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace {

constexpr std::size_t read_buffer_size = 64 * 1024;

struct md_context_free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string to_hex(const unsigned char* bytes, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> hash_file_md5(const std::filesystem::path& path) {
    const auto shown = [&] { return path_to_text_lossy(path); };
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return std::unexpected(
            fmt::format("Impossible de lire les métadonnées '{}' : {}", shown(), os_error_text(error)));
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return std::unexpected(fmt::format("Impossible d'ouvrir '{}' : {}", shown(), os_error_text(errno)));

    const bool whole = size <= whole_file_hash_limit;
    const std::uintmax_t budget = whole ? UINTMAX_MAX : partial_hash_budget;
    std::unique_ptr<EVP_MD_CTX, md_context_free> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return std::unexpected(fmt::format("Erreur lecture '{}' : {}", shown(), "MD5 indisponible"));
    }
    std::vector<unsigned char> buffer(read_buffer_size);
    std::uintmax_t done = 0;
    while (done < budget) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(read_buffer_size, budget - done));
        const ssize_t got = ::read(file.get(), buffer.data(), wanted);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("Erreur lecture '{}' : {}", shown(), os_error_text(errno)));
        }
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
        done += static_cast<std::uintmax_t>(got);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return to_hex(digest.data(), length);
}

}  // namespace korvane
