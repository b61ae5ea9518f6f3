#include "launching/retroarch_config.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "launching/retroarch.h"
#include "library/database.h"
#include "library/settings.h"
#include "support/file_queries.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* system_config = "/etc/retroarch.cfg";

// A configuration is a few kilobytes; anything longer is read no further.
constexpr std::streamsize config_size_limit = 1 << 20;

// A regular file's text, links followed; empty for anything else (nothing that could block is opened).
std::string config_text(const fs::path& path) {
    if (entry_kind(path, Links::Follow) != EntryKind::RegularFile) return {};
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(config_size_limit), '\0');
    in.read(text.data(), config_size_limit);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// RetroArch's reading of a path value: "~/" is the home folder.
fs::path expanded(const std::string& value) {
    const char* home = std::getenv("HOME");
    if (value.starts_with("~/") && home && *home) return fs::path(home) / value.substr(2);
    return value;
}

// The configuration texts in the order RetroArch applies them, the last one's value of a key winning.
class ConfigChain {
public:
    void add(std::string text) { texts_.push_back(std::move(text)); }
    std::optional<std::string> value(std::string_view key) const {
        for (auto text = texts_.rbegin(); text != texts_.rend(); ++text) {
            if (auto found = platform::config_value(*text, key)) return found;
        }
        return std::nullopt;
    }
    bool is_on(std::string_view key) const {
        const auto found = value(key);
        return found && (*found == "true" || *found == "1");
    }
    // A folder value, unless it is unset, "default" or not a folder: RetroArch ignores it then.
    std::optional<fs::path> folder(std::string_view key) const {
        const auto found = value(key);
        if (!found || found->empty() || *found == "default") return std::nullopt;
        auto path = expanded(*found);
        std::error_code error;
        if (!fs::is_directory(path, error)) return std::nullopt;
        return path;
    }

private:
    std::vector<std::string> texts_;
};

// The core's name as its information file gives it (RetroArch's name of the core's override folder and of its
// states' sub-folder); none when no information file is found.
std::optional<std::string> core_name(const ConfigChain& user, const platform::RetroArchInstall& install,
                                     const fs::path& core_path) {
    const std::string info_name = core_path.stem().string() + ".info";
    std::vector<fs::path> folders;
    if (auto configured = user.value("libretro_info_path"); configured && !configured->empty()) {
        folders.push_back(expanded(*configured));
    }
    folders.push_back(install.cores_dir.parent_path() / "info");
    folders.emplace_back("/usr/share/libretro/info");
    for (const auto& folder : folders) {
        const auto text = config_text(folder / info_name);
        if (auto name = platform::config_value(text, "corename"); name && !name->empty()) return name;
    }
    return std::nullopt;
}

// What the session's configuration sets about states: the program's folder, never sorted nor beside the game.
std::string session_state_settings(const fs::path& session_states) {
    return "savestate_directory = \"" + session_states.string() +
           "\"\nsort_savestates_enable = \"false\"\n"
           "sort_savestates_by_content_enable = \"false\"\nsavestates_in_content_dir = \"false\"\n";
}

}  // namespace

RetroArchStates retroarch_states(const platform::RetroArchInstall& install, const fs::path& core_path,
                                 const fs::path& content, const fs::path& session_states) {
    // RetroArch's own configuration is the user's (it is started without --config), or the system's skeleton
    // while the user has none; the install's is appended.
    const auto user_folder = platform::current_host().user_config_dir;
    const auto user_config = user_folder / "retroarch.cfg";
    ConfigChain chain;
    chain.add(config_text(entry_exists(user_config) ? user_config : fs::path(system_config)));
    chain.add(config_text(install.config_file));
    const auto name = core_name(chain, install, core_path);
    const auto configured_overrides = chain.value("rgui_config_directory");
    const auto overrides = configured_overrides && !configured_overrides->empty() && *configured_overrides != "default"
                               ? expanded(*configured_overrides)
                               : user_folder / "config";
    chain.add(session_state_settings(session_states));
    if (name) {
        const auto core_folder = overrides / *name;
        chain.add(config_text(core_folder / (*name + ".cfg")));
        chain.add(config_text(core_folder / (content.parent_path().filename().string() + ".cfg")));
        chain.add(config_text(core_folder / (stem_text(content) + ".cfg")));
    }

    fs::path folder = chain.folder("savestate_directory").value_or(session_states);
    if (name && chain.is_on("sort_savestates_by_content_enable")) folder /= content.parent_path().filename();
    if (name && chain.is_on("sort_savestates_enable")) folder /= *name;
    if (chain.is_on("savestates_in_content_dir")) folder = content.parent_path();
    return {folder, !(chain.is_on("cheevos_enable") && chain.is_on("cheevos_hardcore_mode_enable"))};
}

RetroArchStates retroarch_states_of(Database& db, std::string_view console_id, const fs::path& content,
                                    const fs::path& session_states) {
    const RetroArchStates unknown{session_states, true};
    const auto core = core_for_console(console_id);
    if (!core) return unknown;
    std::optional<std::string> setting;
    if (auto conn = db.lock("")) setting = read_setting(**conn, "retroarch_path");
    const auto host = platform::current_host();
    auto install = platform::resolve_retroarch(host, {std::move(setting), platform::launch_candidates});
    if (!install) return unknown;
    return retroarch_states(*install, install->cores_dir / *core, content, session_states);
}

}  // namespace korvane
