/*
 * Turns the JSON configuration text compiled into the program into the context the shell starts
 * with. build_generated_context parses the text once, copies the identity, window settings and
 * grants out of it, then adds what the JSON does not hold: the web view's folders, the embedded
 * assets and the drawn icon. Keys are looked up with at(), so a missing one throws instead of
 * leaving a default behind.
 */
#include "app/app_config.h"

#include <algorithm>
#include <string>

#include "app/app_icon.h"
#include "platform/data_dir.h"
#include "shell/assets.h"

namespace korvane {
namespace {

shell::WindowSettings read_window(const nlohmann::json& window) {
    shell::WindowSettings settings;
    settings.label = window.at("label").get<std::string>();
    settings.title = window.at("title").get<std::string>();
    settings.width = window.at("width").get<int>();
    settings.height = window.at("height").get<int>();
    settings.min_width = window.at("minWidth").get<int>();
    settings.min_height = window.at("minHeight").get<int>();
    settings.centered = window.at("centered").get<bool>();
    settings.file_drop = window.at("fileDrop").get<bool>();
    return settings;
}

// "plugin:" + group + "|" + command for every granted command, sorted by name.
std::vector<std::string> read_grants(const nlohmann::json& commands) {
    std::vector<std::string> grants;
    for (const auto& [group, names] : commands.items())
        for (const auto& name : names) grants.push_back("plugin:" + group + "|" + name.get<std::string>());
    // The groups come in key order, but the names inside a group keep the order of the file. The
    // group order is not enough either: "a" comes before "a-b" as a key, yet "plugin:a-b|x" sorts
    // before "plugin:a|x".
    std::ranges::sort(grants);
    return grants;
}

// The web view's own folder under a per-user base folder, as the data folder is found (a relative XDG variable
// ignored); empty when there is none.
std::string web_view_folder(const std::expected<std::filesystem::path, std::string>& base,
                            const std::string& identifier) {
    return base ? (*base / identifier / "webview").string() : std::string();
}

}  // namespace

shell::ApplicationContext build_generated_context() {
    const auto config = nlohmann::json::parse(app_config_text());
    const auto& product = config.at("product");
    shell::ApplicationContext context;
    context.product_name = product.at("name").get<std::string>();
    context.version = product.at("version").get<std::string>();
    context.identifier = product.at("identifier").get<std::string>();
    // Both folder paths are built from context.identifier, so it must be filled in first.
    context.web_data_folder = web_view_folder(platform::roaming_app_data(), context.identifier);
    context.web_cache_folder = web_view_folder(platform::user_cache_dir(), context.identifier);
    context.window = read_window(config.at("window"));
    context.assets = shell::embedded_assets();
    context.default_icon = draw_app_icon();
    context.grants = read_grants(config.at("grants").at("commands"));
    return context;
}

}  // namespace korvane
