/*
 * Locates a RetroArch install and reads single keys from configuration text. find_retroarch tries
 * the user's setting, then folders beside the running executable, then the program on PATH, and
 * returns the winner as one set of paths. The first two assume a fixed folder layout, while the
 * PATH install takes its cores and system folders from the configuration when it sets them.
 * Environment variables are read only through current_host; the other functions work from the
 * HostLocations they are handed.
 */
#include "retroarch/retroarch_install.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "library/database.h"
#include "library/settings.h"
#include "platform/data_dir.h"
#include "platform/process.h"
#include "support/file_queries.h"
#include "support/os_error.h"

namespace korvane {
namespace {

constexpr const char* program_name = "retroarch";
constexpr const char* distribution_cores_dir = "/usr/lib/x86_64-linux-gnu/libretro";

// Unset and empty look the same to callers: an empty PATH finds no program, and an empty HOME
// leaves out the home folder's configuration.
std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A file that cannot be opened gives empty text, so its keys read as absent and the callers'
// defaults apply.
std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::filesystem::path> find_on_path(std::string_view search_path) {
    std::string_view rest = search_path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // Advanced before the checks below, so skipping an entry cannot loop forever: "/a::/b"
        // yields /a, an empty entry that is passed over, then /b.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.empty()) continue;
        const auto candidate = std::filesystem::path(entry) / program_name;
        std::error_code error;
        // The regular file test is needed beside access, which also grants X_OK on a folder that
        // can be entered.
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// A folder named in retroarch.cfg; "default" and empty mean unset.
std::optional<std::filesystem::path> configured_folder(const std::string& config_text, std::string_view key,
                                                       const std::filesystem::path& home) {
    auto value = read_config_key(config_text, key);
    if (!value || value->empty() || *value == "default") return std::nullopt;
    if (value->starts_with("~/")) return home / value->substr(2);
    return std::filesystem::path(*value);
}

}  // namespace

HostLocations current_host() {
    const std::string home = environment_value("HOME");
    const std::filesystem::path config_base = platform::user_config_dir().value_or(std::filesystem::path(".config"));
    return HostLocations{platform::current_executable_path, environment_value("PATH"), config_base / "retroarch",
                         distribution_cores_dir, home};
}

namespace {

constexpr std::string_view config_blanks = " \t\r";

// The value of a configuration line that sets key; none for any other line.
std::optional<std::string> line_value(std::string_view line, std::string_view key) {
    // Traced on two lines: dir = "/a b" # x gives /a b, since blanks count inside quotes, while
    // dir = /a b gives /a, since a bare value ends at the first blank.
    const auto start = line.find_first_not_of(config_blanks);
    if (start == std::string_view::npos || line[start] == '#') return std::nullopt;
    line.remove_prefix(start);
    // A line without blanks makes the search return npos; min turns that into the line's length,
    // which keeps remove_prefix within range.
    const auto key_end = std::min(line.find_first_of(config_blanks), line.size());
    if (line.substr(0, key_end) != key) return std::nullopt;
    line.remove_prefix(key_end);
    const auto equals = line.find_first_not_of(config_blanks);
    if (equals == std::string_view::npos || line[equals] != '=') return std::nullopt;
    line.remove_prefix(equals + 1);
    // When nothing follows the "=", the line becomes empty and the result is an empty string,
    // which callers can tell from an absent key.
    line.remove_prefix(std::min(line.find_first_not_of(config_blanks), line.size()));
    if (line.starts_with('"')) {
        line.remove_prefix(1);
        return std::string(line.substr(0, line.find('"')));
    }
    return std::string(line.substr(0, line.find_first_of(" \t\r#")));
}

}  // namespace

std::optional<std::string> read_config_key(std::string_view config_text, std::string_view key) {
    std::string_view rest = config_text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // Returning at the first match is what makes the earlier of two lines hold, and an empty
        // value counts as a match too.
        if (auto value = line_value(rest.substr(0, end), key)) return value;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return std::nullopt;
}

// Existence alone decides, so an empty file in the user's folder still hides the later ones. An
// empty home is left out, as it would turn the second path into one relative to the working
// directory. The last path is returned unchecked.
std::filesystem::path retroarch_config_read(const HostLocations& host) {
    const auto own = host.user_config_dir / "retroarch.cfg";
    if (entry_exists(own)) return own;
    const auto in_home = host.home_dir / ".retroarch.cfg";
    if (!host.home_dir.empty() && entry_exists(in_home)) return in_home;
    return host.system_config_file;
}

// Only composes paths and checks none of them on disk; what must exist is for the callers to
// decide.
RetroArchInstall folder_install(const std::filesystem::path& folder) {
    return RetroArchInstall{folder / program_name, folder / "retroarch.cfg", folder / "cores", folder / "system"};
}

std::optional<RetroArchInstall> system_install(const HostLocations& host) {
    auto program = find_on_path(host.search_path);
    if (!program) return std::nullopt;
    const auto read = retroarch_config_read(host);
    // Appended again at a launch: the user's own, never the skeleton RetroArch has copied into place.
    const auto config_file = read == host.system_config_file ? host.user_config_dir / "retroarch.cfg" : read;
    // Read from the file RetroArch starts with, which can be the skeleton while config_file names
    // a user file that does not exist yet.
    const std::string config_text = read_text_file(read);
    return RetroArchInstall{
        *program, config_file,
        configured_folder(config_text, "libretro_directory", host.home_dir).value_or(host.system_cores_dir),
        configured_folder(config_text, "system_directory", host.home_dir).value_or(host.user_config_dir / "system")};
}

std::expected<std::filesystem::path, ResolveError> executable_dir(const HostLocations& host) {
    auto executable = host.executable_path();
    if (!executable) return std::unexpected(ResolveError{ResolveFailure::NoExecutable, executable.error()});
    if (!executable->has_parent_path()) return std::unexpected(ResolveError{ResolveFailure::NoParentFolder, {}});
    return executable->parent_path();
}

std::optional<RetroArchInstall> find_beside(const HostLocations& host, const std::filesystem::path& dir,
                                            std::span<const std::string_view> candidates) {
    for (std::string_view candidate : candidates) {
        const auto folder = dir / candidate;
        // The folder's existence settles the choice before PATH is considered; find_retroarch
        // checks for the program itself when the search is to start it.
        if (entry_exists(folder)) return folder_install(folder);
    }
    return system_install(host);
}

namespace {

std::expected<RetroArchInstall, ResolveError> resolve_retroarch(const HostLocations& host,
                                                                const std::optional<std::string>& setting,
                                                                std::span<const std::string_view> candidates) {
    // A setting of /opt/ra counts only when /opt/ra/retroarch exists; otherwise the search goes on
    // as if nothing were set.
    if (setting && !setting->empty() && entry_exists(std::filesystem::path(*setting) / program_name)) {
        return folder_install(*setting);
    }
    // The executable's folder is needed before the system install is reached, so failing to
    // determine it ends the search with that error.
    auto dir = executable_dir(host);
    if (!dir) return std::unexpected(dir.error());
    if (auto found = find_beside(host, *dir, candidates)) return *found;
    return std::unexpected(ResolveError{ResolveFailure::NotFound, {}});
}

}  // namespace

std::expected<RetroArchInstall, ResolveError> find_retroarch(Database& db, const HostLocations& host,
                                                             const RetroArchSearch& search) {
    std::optional<std::string> setting;
    // conn lives only for this if and its else, so it is gone before the disk search starts.
    if (auto conn = db.lock("")) {
        setting = read_setting(**conn, "retroarch_path");
    } else if (search.to_start) {
        // Going on without the setting could start a different RetroArch from the one the user
        // chose. A search that only reads the configuration carries on with setting left unset.
        return std::unexpected(ResolveError{ResolveFailure::SettingUnread, conn.error()});
    }
    auto install = resolve_retroarch(host, setting, search.candidates);
    // A candidate is accepted on its folder alone, so the program is checked here; a miss ends in
    // NotFound and no further candidate is tried.
    if (install && search.to_start && !entry_exists(install->program)) {
        return std::unexpected(ResolveError{ResolveFailure::NotFound, {}});
    }
    return install;
}

}  // namespace korvane
