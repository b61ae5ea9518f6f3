#include "retroarch/retroarch_config.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "retroarch/retroarch.h"
#include "support/file_queries.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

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

// One configuration RetroArch applies; the session's folders are made before RetroArch starts.
struct ConfigLayer {
    std::string text;
    bool folders_made = false;
};

// The configuration texts in the order RetroArch applies them, each over the one before.
class ConfigChain {
public:
    void add(std::string text, bool folders_made = false) { layers_.push_back({std::move(text), folders_made}); }
    std::optional<std::string> value(std::string_view key) const {
        for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
            if (auto found = read_config_key(layer->text, key)) return found;
        }
        return std::nullopt;
    }
    bool is_on(std::string_view key) const {
        const auto found = value(key);
        return found && (*found == "true" || *found == "1");
    }
    // The folder RetroArch takes for key: "default" is its own default_folder, a folder replaces the one before,
    // and anything else (empty, not a folder) is ignored; none while no layer sets one.
    std::optional<fs::path> folder(std::string_view key, const fs::path& default_folder) const {
        std::optional<fs::path> folder;
        for (const auto& layer : layers_) {
            const auto found = read_config_key(layer.text, key);
            if (!found || found->empty()) continue;
            if (*found == "default") {
                folder = default_folder;
                continue;
            }
            auto path = expanded(*found);
            std::error_code error;
            if (layer.folders_made || fs::is_directory(path, error)) folder = std::move(path);
        }
        return folder;
    }

private:
    std::vector<ConfigLayer> layers_;
};

// The core's name as its information file gives it (RetroArch's name of the core's override folder and of its
// states' sub-folder); none when no information file is found.
std::optional<std::string> core_name(const ConfigChain& user, const RetroArchInstall& install,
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
        if (auto name = read_config_key(text, "corename"); name && !name->empty()) return name;
    }
    return std::nullopt;
}

// Where RetroArch sorts a game's files of one kind below base: by content folder, then by core, or beside the game.
struct SortKeys {
    const char* by_content;
    const char* by_core;
    const char* beside_content;
};
constexpr SortKeys state_sorting{"sort_savestates_by_content_enable", "sort_savestates_enable",
                                 "savestates_in_content_dir"};
constexpr SortKeys save_sorting{"sort_savefiles_by_content_enable", "sort_savefiles_enable",
                                "savefiles_in_content_dir"};

fs::path sorted(const ConfigChain& chain, const SortKeys& keys, fs::path base, const std::optional<std::string>& core,
                const fs::path& content) {
    if (core && chain.is_on(keys.by_content)) base /= content.parent_path().filename();
    if (core && chain.is_on(keys.by_core)) base /= *core;
    return chain.is_on(keys.beside_content) ? content.parent_path() : base;
}

// The player's battery saves folder, when their configuration says where saves go.
std::optional<fs::path> players_saves_folder(const ConfigChain& chain, const fs::path& user_folder,
                                             const std::optional<std::string>& core, const fs::path& content) {
    const auto default_saves = user_folder / "saves";
    const auto folder = chain.folder("savefile_directory", default_saves);
    if (!folder && !chain.is_on(save_sorting.by_content) && !chain.is_on(save_sorting.by_core) &&
        !chain.is_on(save_sorting.beside_content)) {
        return std::nullopt;
    }
    return sorted(chain, save_sorting, folder.value_or(default_saves), core, content);
}

}  // namespace

RetroArchFiles retroarch_files(const RetroArchInstall& install, const fs::path& core_path, const fs::path& content,
                               const fs::path& session_states) {
    // RetroArch's own configuration is the one it reads at start (it is started without --config); the install's
    // is appended.
    const auto host = current_host();
    const auto& user_folder = host.user_config_dir;
    ConfigChain chain;
    chain.add(config_text(retroarch_config_read(host)));
    chain.add(config_text(install.config_file));
    const auto name = core_name(chain, install, core_path);
    const auto configured_overrides = chain.value("rgui_config_directory");
    const auto overrides = configured_overrides && !configured_overrides->empty() && *configured_overrides != "default"
                               ? expanded(*configured_overrides)
                               : user_folder / "config";
    chain.add(session_state_settings(session_states).value_or(std::string()), true);
    if (name) {
        const auto core_folder = overrides / *name;
        chain.add(config_text(core_folder / (*name + ".cfg")));
        chain.add(config_text(core_folder / (content.parent_path().filename().string() + ".cfg")));
        chain.add(config_text(core_folder / (stem_text(content) + ".cfg")));
    }

    const auto states_base = chain.folder("savestate_directory", user_folder / "states").value_or(session_states);
    return {sorted(chain, state_sorting, states_base, name, content),
            players_saves_folder(chain, user_folder, name, content),
            !(chain.is_on("cheevos_enable") && chain.is_on("cheevos_hardcore_mode_enable"))};
}

RetroArchFiles retroarch_files_of(Database& db, std::string_view console_id, const fs::path& content,
                                  const fs::path& session_states) {
    const RetroArchFiles unknown{session_states, std::nullopt, true};
    const auto core = core_for_console(console_id);
    if (!core) return unknown;
    auto install = find_retroarch(db, current_host(), launch_configuration_search);
    if (!install) return unknown;
    return retroarch_files(*install, install->cores_dir / *core, content, session_states);
}

}  // namespace korvane
