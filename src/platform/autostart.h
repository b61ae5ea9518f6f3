#pragma once
// Starting the program when the user's session opens: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/korvane.desktop, whose Exec line names the running program.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "support/set_aside_file.h"

namespace korvane::platform {

// Where the entry lives (the configuration folder need not exist).
std::expected<std::filesystem::path, std::string> autostart_entry_path();

// Whether the session will start a program at login from the entry: it is there, a file, and not hidden
// (Hidden=true, as the desktop's own tools write it). The error names the entry and the system's reason.
std::expected<bool, std::string> autostart_entry_active();
// The desktop entry that starts program; its path must be UTF-8, as desktop entries are.
std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& program);

// A change of the entry that can be taken back: the entry there was (the user's own, a link as a link) is set
// aside, then the one for the running program written (atomically, creating the folders it needs) or none. Kept,
// the entry set aside goes; not kept, what was written goes and the entry set aside is back byte for byte.
class AutostartChange {
public:
    // A missing entry is already removed. The error names the entry and the system's reason; nothing changed.
    static std::expected<AutostartChange, std::string> apply(bool enabled);
    AutostartChange(AutostartChange&& other) noexcept;
    AutostartChange(const AutostartChange&) = delete;
    AutostartChange& operator=(const AutostartChange&) = delete;
    AutostartChange& operator=(AutostartChange&&) = delete;
    ~AutostartChange();

    void keep();

private:
    AutostartChange(std::filesystem::path entry, std::optional<SetAsideFile> previous, bool written)
        : entry_(std::move(entry)), previous_(std::move(previous)), written_(written) {}

    std::filesystem::path entry_;
    std::optional<SetAsideFile> previous_;  // none when there was no entry
    bool written_;
    bool pending_ = true;  // neither kept nor taken back yet
};

}  // namespace korvane::platform
