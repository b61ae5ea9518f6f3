/*
 * Answers questions about paths through stat calls and the error_code forms of std::filesystem, so
 * that a failed query becomes a plain value (false, nullopt, Absent or 0) instead of an exception.
 */
#include "support/file_queries.h"

#include <sys/stat.h>

#include <system_error>

#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity::of(info);
}

EntryKind entry_kind(const fs::path& path, Links links) {
    struct stat info {};
    const int queried = links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (queried != 0) return EntryKind::Absent;
    return S_ISREG(info.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

std::uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // On failure size holds the largest value of its type, so the error decides.
    return error ? 0 : size;
}

std::optional<fs::path> file_name_of(const fs::path& path) {
    fs::path name = path.filename();
    // A trailing separator leaves filename() empty: "roms/" has the parent path "roms", which
    // gives the name. "/" stays empty and answers none.
    if (name.empty() && path.has_parent_path()) name = path.parent_path().filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

std::string stem_text(const fs::path& path) {
    const auto name = file_name_of(path);
    return name ? path_to_text_lossy(name->stem()) : std::string();
}

}  // namespace korvane
