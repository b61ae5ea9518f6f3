#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/data_dir.h"
#include "platform/process.h"
#include "support/atomic_file.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the characters that quoting reserves escaped, field-code percent
// signs doubled, then escaped as a desktop-entry string value (so a backslash in the path becomes four).
std::string exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

std::expected<void, std::string> place_file(const fs::path& target, std::string_view bytes) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(os_error_text(error));
    if (auto written = replace_file_atomically(target, bytes); !written) {
        return std::unexpected(os_error_text(written.error()));
    }
    return {};
}

std::expected<void, std::string> write_entry(const fs::path& entry) {
    auto program = current_executable_path();
    if (!program) return std::unexpected(fmt::format("Erreur chemin du programme : {}", program.error()));
    auto text = autostart_entry_text(*program);
    if (!text) return std::unexpected(text.error());
    if (auto written = place_file(entry, *text); !written) {
        return std::unexpected(
            fmt::format("Erreur écriture entrée de démarrage {} : {}", path_to_text_lossy(entry), written.error()));
    }
    return {};
}

// The entry there is, moved out of the way; none held when there is none, or no folder for it.
std::expected<std::optional<SetAsideFile>, std::string> set_entry_aside(const fs::path& entry, bool enabled) {
    auto taken = SetAsideFile::take(entry);
    if (taken) return std::optional<SetAsideFile>(std::move(*taken));
    if (taken.error() == std::errc::not_a_directory) return std::nullopt;
    return std::unexpected(fmt::format("Erreur {} entrée de démarrage {} : {}", enabled ? "écriture" : "suppression",
                                       path_to_text_lossy(entry), os_error_text(taken.error())));
}

// A desktop entry's values hold no control character; tab, newline and carriage return have escapes.
std::optional<char> forbidden_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte == 0x7F) && c != '\t' && c != '\n' && c != '\r') return c;
    }
    return std::nullopt;
}

// The path for an error text, each control character shown by its code.
std::string printable_path(std::string_view path) {
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

// Whether the [Desktop Entry] group of an entry's text says Hidden=true, which makes a session skip it.
bool entry_is_hidden(std::istream& text) {
    bool in_entry_group = false;
    for (std::string line; std::getline(text, line);) {
        const std::string trimmed = trim_unicode(line);
        if (trimmed.starts_with('[')) {
            in_entry_group = trimmed == "[Desktop Entry]";
            continue;
        }
        const auto equals = trimmed.find('=');
        if (!in_entry_group || equals == std::string::npos) continue;
        const std::string_view key_value(trimmed);
        if (trim_unicode(key_value.substr(0, equals)) == "Hidden") {
            return trim_unicode(key_value.substr(equals + 1)) == "true";
        }
    }
    return false;
}

}  // namespace

std::expected<bool, std::string> autostart_entry_active() {
    auto entry = autostart_entry_path();
    if (!entry) return std::unexpected(entry.error());
    std::error_code error;
    // Only a file (or a link to one) is read at login; a FIFO, a folder or a dangling link start nothing.
    const bool file = fs::is_regular_file(*entry, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        return std::unexpected(fmt::format("Erreur lecture entrée de démarrage {} : {}", path_to_text_lossy(*entry),
                                           os_error_text(error)));
    }
    if (!file) return false;
    std::ifstream text(*entry);
    if (!text) {
        return std::unexpected(fmt::format("Erreur lecture entrée de démarrage {} : {}", path_to_text_lossy(*entry),
                                           os_error_text(std::error_code(errno, std::generic_category()))));
    }
    return !entry_is_hidden(text);
}

std::expected<fs::path, std::string> autostart_entry_path() {
    auto config = user_config_dir();
    if (!config) return std::unexpected(config.error());
    return *config / "autostart" / "korvane.desktop";
}

std::expected<std::string, std::string> autostart_entry_text(const fs::path& program) {
    const std::string& path = program.native();
    if (!is_valid_utf8(path)) {
        return std::unexpected(fmt::format("Chemin du programme non UTF-8 : {}", path_to_text_lossy(program)));
    }
    if (const auto control = forbidden_control_character(path)) {
        return std::unexpected(fmt::format("Chemin du programme avec un caractère de contrôle (0x{:02X}) : {}",
                                           static_cast<unsigned char>(*control), printable_path(path)));
    }
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Korvane\n"
        "Comment=Lance Korvane à l'ouverture de la session\n"
        "Exec={}\n"
        "Icon=korvane\n"
        "Terminal=false\n",
        exec_argument(path));
}

std::expected<AutostartChange, std::string> AutostartChange::apply(bool enabled) {
    auto entry = autostart_entry_path();
    if (!entry) return std::unexpected(entry.error());
    auto previous = set_entry_aside(*entry, enabled);
    if (!previous) return std::unexpected(previous.error());
    if (enabled) {
        if (auto written = write_entry(*entry); !written) return std::unexpected(written.error());
    }
    return AutostartChange(std::move(*entry), std::move(*previous), enabled);
}

AutostartChange::AutostartChange(AutostartChange&& other) noexcept
    : entry_(std::move(other.entry_)),
      previous_(std::move(other.previous_)),
      written_(other.written_),
      pending_(std::exchange(other.pending_, false)) {}

AutostartChange::~AutostartChange() {
    if (!pending_) return;
    if (written_) ::unlink(entry_.c_str());
    previous_.reset();  // back under its name
}

void AutostartChange::keep() {
    // One that cannot be removed stays beside, under a name no session reads.
    if (std::exchange(pending_, false) && previous_) (void)previous_->remove();
}

}  // namespace korvane::platform
