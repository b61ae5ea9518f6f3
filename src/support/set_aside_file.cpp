/*
 * Moves a file to a hidden name in its own folder, then either unlinks it or renames it back.
 * Within one run a SetAsideFile holds it: take moves it, remove deletes it, and destruction
 * without remove restores it. settle_set_aside finishes the same job from the name on disk alone,
 * when no object is left to do it.
 */
#include "support/set_aside_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view aside_suffix = ".deleting";

std::unexpected<std::error_code> system_error(int code) {
    return std::unexpected(std::error_code(code, std::system_category()));
}

// A file written under the name meanwhile is newer: it stays, and the one set aside goes.
bool put_back(const fs::path& aside, const fs::path& original) {
    // RENAME_NOREPLACE makes the check and the move one step; a plain rename would overwrite a
    // newer file.
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) == 0) return true;
    return errno == EEXIST && ::unlink(aside.c_str()) == 0;
}

}  // namespace

fs::path set_aside_path(const fs::path& path) {
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "." + string.
    std::string name = ".";
    name += path.filename().native();
    name += aside_suffix;
    return path.parent_path() / name;
}

std::expected<void, std::error_code> settle_set_aside(const fs::path& path, bool put_back_under_name) {
    const fs::path aside = set_aside_path(path);
    struct stat info {};
    if (::lstat(aside.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return system_error(errno);
    }
    const bool settled = put_back_under_name ? put_back(aside, path) : ::unlink(aside.c_str()) == 0;
    // errno is still that of the rename or unlink that failed, as put_back makes no further call
    // after it.
    if (!settled) return system_error(errno);
    return {};
}

std::expected<SetAsideFile, std::error_code> SetAsideFile::take(const fs::path& path) {
    // lstat looks at a link itself, so a link is moved even when its target is missing or is a
    // folder.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return SetAsideFile();
        return system_error(errno);
    }
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return system_error(EINVAL);
    fs::path aside = set_aside_path(path);
    if (::rename(path.c_str(), aside.c_str()) != 0) return system_error(errno);
    return SetAsideFile(path, std::move(aside));
}

// The source's aside_ must end up empty, or its destructor would put the file back while this
// object holds it.
SetAsideFile::SetAsideFile(SetAsideFile&& other) noexcept
    : original_(std::move(other.original_)), aside_(std::exchange(other.aside_, {})) {}

SetAsideFile::~SetAsideFile() {
    if (!aside_.empty()) put_back(aside_, original_);
}

std::expected<void, std::error_code> SetAsideFile::remove() {
    // Let go before the unlink: even if that fails, the destructor must not restore the file.
    const fs::path aside = std::exchange(aside_, {});
    if (aside.empty() || ::unlink(aside.c_str()) == 0) return {};
    return system_error(errno);
}

std::optional<fs::path> set_aside_target_name(std::string_view name) {
    // The name needs at least one character between the dot and the suffix: ".a.deleting" gives
    // "a", "..deleting" gives none.
    if (name.size() <= aside_suffix.size() + 1 || name.front() != '.' || !name.ends_with(aside_suffix)) {
        return std::nullopt;
    }
    return fs::path(std::string(name.substr(1, name.size() - 1 - aside_suffix.size())));
}

}  // namespace korvane
