#pragma once
// File fingerprint: MD5 as 32 lower-case hex digits, of the whole file up to 10 MiB, else of its first 2 MiB.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace korvane {

inline constexpr std::uintmax_t whole_file_hash_limit = 10 * 1024 * 1024;
inline constexpr std::uintmax_t partial_hash_budget = 2 * 1024 * 1024;

// Fingerprints one file after another with the same digest state and read buffer. One thread at a time.
class Fingerprinter {
public:
    Fingerprinter();
    std::expected<std::string, std::string> fingerprint(const std::filesystem::path& path);

private:
    struct md_free {
        void operator()(EVP_MD* md) const { EVP_MD_free(md); }
    };
    struct md_context_free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD, md_free> md5_;
    std::unique_ptr<EVP_MD_CTX, md_context_free> context_;
    std::vector<unsigned char> buffer_;
};

std::expected<std::string, std::string> hash_file_md5(const std::filesystem::path& path);

}  // namespace korvane
