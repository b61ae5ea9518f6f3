#pragma once
// Starting the program when the user's session opens: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/korvane.desktop, whose Exec line names the running program.
#include <expected>
#include <filesystem>
#include <string>

namespace korvane::platform {

// Where the entry lives (the configuration folder need not exist).
std::expected<std::filesystem::path, std::string> autostart_entry_path();

// The desktop entry that starts program; its path must be UTF-8, as desktop entries are.
std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& program);

// Writes the entry for the running program (atomically, creating the folders it needs) or removes it; a
// missing entry is already removed. The error names the entry and the system's reason.
std::expected<void, std::string> set_autostart(bool enabled);

}  // namespace korvane::platform
