/*
 * Turns a file's content into a short hex text through OpenSSL's EVP digest calls. The path is
 * opened once, and the type check, the size and the reads all use that one descriptor, so they
 * concern the same file even if the path is replaced meanwhile. The size sets how many bytes may
 * be read, and a loop feeds them to the digest block by block. Failures come back as French
 * message texts holding the path.
 */
#include "scanning/hasher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "support/file_descriptor.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace {

constexpr std::size_t read_buffer_size = 64 * 1024;

// High four bits first, and small bytes keep their zero: 0x0A gives "0a", so the text has exactly
// two digits per byte.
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

// Why the descriptor is no regular file to read, as a file's size would fail; none when it is one.
std::error_code not_regular(int fd, struct stat& info) {
    // A successful call also fills info, whose size the caller uses afterwards.
    if (::fstat(fd, &info) != 0) return {errno, std::generic_category()};
    if (S_ISREG(info.st_mode)) return {};
    return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::not_supported);
}

}  // namespace

Fingerprinter::Fingerprinter()
    : md5_(EVP_MD_fetch(nullptr, "MD5", nullptr)), context_(EVP_MD_CTX_new()), buffer_(read_buffer_size) {}

// Opened without waiting (a FIFO put there since the walk answers at once) and sized through its descriptor: one
// lookup of the path per file.
std::expected<std::string, std::string> Fingerprinter::fingerprint(const std::filesystem::path& path) {
    const auto shown = [&] { return path_to_text_lossy(path); };
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return std::unexpected(fmt::format("Impossible d'ouvrir '{}' : {}", shown(), os_error_text(errno)));
    struct stat info {};
    if (const auto refused = not_regular(file.get(), info)) {
        return std::unexpected(
            fmt::format("Impossible de lire les métadonnées '{}' : {}", shown(), os_error_text(refused)));
    }

    // Exactly 10 MiB is still read whole; one byte more and only the first 2 MiB count. The
    // whole-file budget is no real limit: reading goes on to the end of the file, even if it grew
    // after the size was taken.
    const bool whole = static_cast<std::uintmax_t>(info.st_size) <= whole_file_hash_limit;
    const std::uintmax_t budget = whole ? UINTMAX_MAX : partial_hash_budget;
    // The constructor reports no failure, so null handles are caught here. The init also drops
    // whatever an earlier file left in the context, such as one abandoned on a read error.
    if (!md5_ || !context_ || EVP_DigestInit_ex(context_.get(), md5_.get(), nullptr) != 1) {
        return std::unexpected(fmt::format("Erreur lecture '{}' : {}", shown(), "MD5 indisponible"));
    }
    std::uintmax_t done = 0;
    while (done < budget) {
        // A read may return less than asked, so the cap is worked out anew each time and done
        // never passes the budget; full reads use up 2 MiB in 32 rounds.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(buffer_.size(), budget - done));
        const ssize_t got = ::read(file.get(), buffer_.data(), wanted);
        if (got < 0) {
            // Interrupted by a signal before any byte came: the same read is tried again.
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("Erreur lecture '{}' : {}", shown(), os_error_text(errno)));
        }
        if (got == 0) break;
        EVP_DigestUpdate(context_.get(), buffer_.data(), static_cast<std::size_t>(got));
        done += static_cast<std::uintmax_t>(got);
    }
    // Sized for the largest digest; length receives the bytes really written, 16 for MD5.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return to_hex(digest.data(), length);
}

// Sets up a digest and buffer for this one call; for many files, a kept Fingerprinter reuses them.
std::expected<std::string, std::string> hash_file_md5(const std::filesystem::path& path) {
    return Fingerprinter().fingerprint(path);
}

}  // namespace korvane
