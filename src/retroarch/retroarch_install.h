#pragma once
// Where RetroArch lives: a RetroArch folder (program `retroarch`, `retroarch.cfg`, `cores/`, `system/`) named
// by the user's setting or found beside the running executable, else the system install (`retroarch` on PATH,
// cores and system folder from the user's retroarch.cfg or their usual places). A launch, a netplay start and
// the reading of a game's files find it with find_retroarch; the BIOS and readiness checks, which read no
// setting, with the pieces below it.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

class Database;

struct RetroArchInstall {
    std::filesystem::path program;
    std::filesystem::path config_file;  // may not exist
    std::filesystem::path cores_dir;
    std::filesystem::path system_dir;
};

// What the resolver reads from the machine; tests give their own.
struct HostLocations {
    std::function<std::expected<std::filesystem::path, std::string>()> executable_path;
    std::string search_path;                 // PATH
    std::filesystem::path user_config_dir;   // $XDG_CONFIG_HOME/retroarch, else ~/.config/retroarch
    std::filesystem::path system_cores_dir;  // the distribution's libretro folder
    std::filesystem::path home_dir;          // for "~" in retroarch.cfg
    std::filesystem::path system_config_file = "/etc/retroarch.cfg";  // the skeleton of a first configuration
};

// The running process's locations.
HostLocations current_host();

// Folders tried beside the executable's folder, in order, by each user of the resolver.
inline constexpr std::string_view launch_candidates[] = {"retroarch", "RetroArch", "../../../retroarch",
                                                         "../../../RetroArch"};
inline constexpr std::string_view readiness_candidates[] = {"retroarch", "../../../retroarch"};
inline constexpr std::string_view bios_candidates[] = {"retroarch"};
inline constexpr std::string_view netplay_candidates[] = {"retroarch",    "RetroArch",          "../retroarch",
                                                          "../RetroArch", "../../../retroarch", "../../../RetroArch"};

// Which RetroArch a user looks for: the folders tried beside the executable, and whether it is to be started
// (the `retroarch_path` setting must then be read and the folder found hold the program) or only its
// configuration read (the setting when it can be read; a folder without the program serves).
struct RetroArchSearch {
    std::span<const std::string_view> candidates;
    bool to_start = true;
};
inline constexpr RetroArchSearch launch_search{launch_candidates};
inline constexpr RetroArchSearch netplay_search{netplay_candidates};
// Where a launch's RetroArch keeps a game's files.
inline constexpr RetroArchSearch launch_configuration_search{launch_candidates, false};

enum class ResolveFailure { SettingUnread, NoExecutable, NoParentFolder, NotFound };

struct ResolveError {
    ResolveFailure kind;
    std::string detail;  // the lock's text for SettingUnread, the system's for NoExecutable
};

// The folder layout rooted at folder.
RetroArchInstall folder_install(const std::filesystem::path& folder);
// `retroarch` on PATH with the user's configuration; none when it is not installed.
std::optional<RetroArchInstall> system_install(const HostLocations& host);
// The first candidate below dir that exists, else the system install.
std::optional<RetroArchInstall> find_beside(const HostLocations& host, const std::filesystem::path& dir,
                                            std::span<const std::string_view> candidates);
// The `retroarch_path` setting when its folder holds `retroarch`, else the first candidate that exists, else the
// system install.
std::expected<RetroArchInstall, ResolveError> find_retroarch(Database& db, const HostLocations& host,
                                                             const RetroArchSearch& search);
// The executable's folder: NoExecutable or NoParentFolder when it cannot be determined.
std::expected<std::filesystem::path, ResolveError> executable_dir(const HostLocations& host);

// The configuration RetroArch reads at start: <user_config_dir>/retroarch.cfg, else ~/.retroarch.cfg, else the
// system's skeleton, which RetroArch copies to the first of them.
std::filesystem::path retroarch_config_read(const HostLocations& host);

// The value of key in a retroarch.cfg text as RetroArch reads it; none when absent. A line is a key, blanks, "="
// and the value, blanks allowed before and after "=" but not between the key and it ("key=value" is no
// setting); the value is quoted (up to the next quote, else the line's end) or bare (up to a blank or "#").
// Of two lines of the key, the first holds; "#" starts a comment line.
std::optional<std::string> read_config_key(std::string_view config_text, std::string_view key);

}  // namespace korvane
