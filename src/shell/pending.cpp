// Placeholder until the window and web view land: the program reports that it has no window.
#include "shell/shell.h"

namespace korvane::shell {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset>, std::string_view) { return nullptr; }
std::string mime_type_for(std::string_view) { return "application/octet-stream"; }
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset&) {
    return std::unexpected(std::string("no asset support"));
}
bool may_open(std::string_view) { return false; }
bool is_granted(const ApplicationContext&, std::string_view, std::string_view) { return false; }
std::expected<void, std::string> run_application(const ApplicationContext&, InvokeHandler, SetupHook, RunOptions) {
    return std::unexpected(std::string("no window support in this build"));
}

}  // namespace korvane::shell
