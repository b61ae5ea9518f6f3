/*
 * Locates a RetroArch program together with the config file, cores folder and system folder that
 * belong to it. resolve_retroarch tries the folder from the query's setting, then hands the
 * running program's own folder to find_beside, which tries the candidate folders there and finally
 * the search path. A hit in a folder yields a self-contained layout with all four paths inside it,
 * while a hit on the search path takes its folders from the user's retroarch.cfg, with host
 * defaults for those left unset. Facts about the machine arrive through HostLocations, which
 * current_host fills from the real environment.
 */
#include "platform/retroarch_install.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/data_dir.h"
#include "platform/process.h"
#include "support/file_queries.h"
#include "support/os_error.h"

namespace korvane::platform {
namespace {

constexpr const char* program_name = "retroarch";
constexpr const char* distribution_cores_dir = "/usr/lib/x86_64-linux-gnu/libretro";

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Carriage return counts as blank so that lines ending in CRLF, which getline leaves with a
// trailing \r, compare and parse like the others.
std::string trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// A file that cannot be opened reads as empty text, so a missing retroarch.cfg simply leaves each
// setting unset.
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
        // On the last entry colon is npos, and substr then takes all that remains.
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.empty()) continue;
        const auto candidate = std::filesystem::path(entry) / program_name;
        std::error_code error;
        // The type check comes first because a directory named retroarch can also pass X_OK, where
        // it means searchable.
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// A folder named in retroarch.cfg; "default" and empty mean unset.
std::optional<std::filesystem::path> configured_folder(const std::string& config_text, std::string_view key,
                                                       const std::filesystem::path& home) {
    auto value = config_value(config_text, key);
    if (!value || value->empty() || *value == "default") return std::nullopt;
    // With home /home/u, "~/cores" becomes /home/u/cores; other forms of ~ are not expanded.
    if (value->starts_with("~/")) return home / value->substr(2);
    return std::filesystem::path(*value);
}

}  // namespace

HostLocations current_host() {
    const std::string home = environment_value("HOME");
    const std::filesystem::path config_base = user_config_dir().value_or(std::filesystem::path(".config"));
    // executable_path receives the function itself, so the lookup runs, and can fail, only when
    // executable_dir calls it.
    return HostLocations{current_executable_path, environment_value("PATH"), config_base / "retroarch",
                         distribution_cores_dir, home};
}

std::optional<std::string> config_value(std::string_view config_text, std::string_view key) {
    std::istringstream lines{std::string(config_text)};
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        // The whole trimmed key must match, so a commented-out "# system_directory = x" is passed
        // over; the first matching line wins.
        if (equals == std::string::npos || trim_blanks(std::string_view(line).substr(0, equals)) != key) continue;
        std::string value = trim_blanks(std::string_view(line).substr(equals + 1));
        // The size check keeps a lone quote, which is both front and back, from being taken for a
        // pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

RetroArchInstall folder_install(const std::filesystem::path& folder) {
    return RetroArchInstall{folder / program_name, folder / "retroarch.cfg", folder / "cores", folder / "system"};
}

std::optional<RetroArchInstall> system_install(const HostLocations& host) {
    auto program = find_on_path(host.search_path);
    if (!program) return std::nullopt;
    const auto config_file = host.user_config_dir / "retroarch.cfg";
    const std::string config_text = read_text_file(config_file);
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
        if (entry_exists(folder)) return folder_install(folder);
    }
    return system_install(host);
}

std::expected<RetroArchInstall, ResolveError> resolve_retroarch(const HostLocations& host, const InstallQuery& query) {
    // A setting whose folder does not hold the program is no error: the search goes on as if it
    // were unset.
    if (query.setting && !query.setting->empty() &&
        entry_exists(std::filesystem::path(*query.setting) / program_name)) {
        return folder_install(*query.setting);
    }
    auto dir = executable_dir(host);
    if (!dir) return std::unexpected(dir.error());
    if (auto found = find_beside(host, *dir, query.candidates)) return *found;
    return std::unexpected(ResolveError{ResolveFailure::NotFound, {}});
}

}  // namespace korvane::platform
