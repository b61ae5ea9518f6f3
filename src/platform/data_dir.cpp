/*
 * Finds the per-user data, configuration and cache folders from the XDG variables or $HOME, and
 * creates folders below them one level at a time. Lookups create nothing; creation compares each
 * level with the program's data folder to decide which one is made private.
 */
#include "platform/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "support/os_error.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

// Creates the folder with mode; an existing private folder is given that mode again, whatever it had.
std::expected<void, std::string> make_folder(const fs::path& folder, mode_t mode, bool is_private) {
    if (::mkdir(folder.c_str(), mode) == 0) return {};
    // Saved before stat can overwrite it: when something other than a folder has the name, the
    // error reported is still mkdir's.
    int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (!is_private || (info.st_mode & 07777) == mode || ::chmod(folder.c_str(), mode) == 0) return {};
        error = errno;
    }
    return std::unexpected(os_error_text(error));
}

// The folder named by an XDG base-directory variable when it is absolute, else home_relative under $HOME.
std::expected<fs::path, std::string> base_directory(const char* variable, const fs::path& home_relative,
                                                    const char* not_found_text) {
    const char* xdg = std::getenv(variable);
    // An empty or relative value counts as unset, so "data" falls through to $HOME.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / home_relative;
    return std::unexpected(std::string(not_found_text));
}

}  // namespace

std::expected<fs::path, std::string> roaming_app_data() {
    return base_directory("XDG_DATA_HOME", fs::path(".local") / "share", app_data_not_found_text);
}

std::expected<fs::path, std::string> user_config_dir() {
    return base_directory("XDG_CONFIG_HOME", ".config", config_dir_not_found_text);
}

std::expected<fs::path, std::string> user_cache_dir() {
    return base_directory("XDG_CACHE_HOME", ".cache", cache_dir_not_found_text);
}

std::expected<fs::path, std::string> data_dir_path() {
    auto base = roaming_app_data();
    if (!base) return std::unexpected(base.error());
    return *base / "Korvane";
}

std::expected<void, std::string> create_data_subdir(const fs::path& folder) {
    auto data_dir = data_dir_path();
    fs::path built;
    for (const auto& part : folder) {
        built /= part;
        // The root itself is never created.
        if (built == built.root_path()) continue;
        // For /home/u/.local/share/Korvane/covers only Korvane gets 0700; the rest get 0755. When
        // the data folder is unknown, no level is private. A failure stops the loop and leaves the
        // levels already made.
        const bool is_data_dir = data_dir && built == *data_dir;
        if (auto made = make_folder(built, is_data_dir ? 0700 : 0755, is_data_dir); !made) return made;
    }
    return {};
}

}  // namespace korvane::platform
