/*
 * Clears the states folder of what interrupted copies and deletes leave behind. A temporary file
 * is recognised by the name it was to become: resume names directly in the states folder, slot
 * names one level down in the console folders. Set-aside files also need the database, because a
 * row naming the slot's state decides whether the file is put back or unlinked. The name tests
 * serve both the sweep and the public predicates, so changing a pattern changes what gets deleted
 * as well as what the predicates report.
 */
#include "saves/save_leftovers.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include "saves/save_slots.h"
#include "support/atomic_file.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/set_aside_file.h"
#include "support/statements.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const auto& saves_log() { return log::logger(log::Target::Saves); }

// The cast matters: the <cctype> tests are undefined for negative values, which a plain char may
// hold. Empty text passes, so callers test for emptiness themselves.
bool all_of(std::string_view text, int (*is_wanted)(int)) {
    return std::all_of(text.begin(), text.end(), [&](char c) { return is_wanted(static_cast<unsigned char>(c)) != 0; });
}

bool is_slot_file_name(std::string_view name) {
    constexpr std::string_view marker = "_slot";
    constexpr std::size_t fingerprint_size = 32;
    if (name.size() < fingerprint_size + marker.size() + 1) return false;
    if (!all_of(name.substr(0, fingerprint_size), std::isxdigit)) return false;
    name.remove_prefix(fingerprint_size);
    if (!name.starts_with(marker)) return false;
    name.remove_prefix(marker.size());
    // Dropping the minus leaves "1.state", which passes the digit test below; any other negative
    // number keeps its sign and is refused.
    if (name.starts_with("-1.")) name.remove_prefix(1);  // RetroArch's Auto slot
    const auto dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || !all_of(name.substr(0, dot), std::isdigit)) return false;
    // The extension starts at the first dot, so "3.state.png" yields ".state.png" and is refused.
    const auto extension = name.substr(dot);
    return extension == ".state" || extension == ".png";
}

// An entry state the program writes for a resumed start: <stem>.state<N>.entry, a name RetroArch only reads.
bool is_resume_name(std::string_view name) {
    constexpr std::string_view suffix = ".entry";
    if (!name.ends_with(suffix)) return false;
    name.remove_suffix(suffix.size());
    const auto digits = name.find_last_not_of("0123456789");
    // Nothing but digits gives npos, and a name without a number, such as "Game.state.entry", ends
    // on a non-digit; both are refused. "Game.state1.entry" goes on as "Game.state".
    if (digits == std::string_view::npos || digits + 1 == name.size()) return false;
    name.remove_suffix(name.size() - digits - 1);
    // ".state" is six characters long, so a longer name guarantees a stem in front of it.
    return name.size() > 6 && name.ends_with(".state");
}

int is_console_id_character(int c) { return static_cast<int>((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')); }

// A console folder itself, not a link to one.
bool is_console_folder(const fs::directory_entry& entry) {
    std::error_code error;
    const auto name = entry.path().filename().string();
    return entry.symlink_status(error).type() == fs::file_type::directory && !name.empty() &&
           all_of(name, is_console_id_character);
}

std::size_t remove_temporaries(const fs::path& folder, bool (*is_target)(std::string_view)) {
    std::size_t removed = 0;
    for (const auto& swept : remove_abandoned_temporaries_in(
             folder, [is_target](const fs::path& target) { return is_target(target.native()); })) {
        if (swept.error) {
            saves_log()->warn("Fichier temporaire non supprimé {} : {}", swept.path.string(),
                              os_error_text(swept.error));
        } else {
            ++removed;
        }
    }
    return removed;
}

// Whether a row names the file; none when that cannot be read.
std::optional<bool> named_by_a_row(Database& db, const fs::path& file) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::nullopt;
    auto found = sqlite::query_optional_row<std::int64_t>(
        **conn, "SELECT 1 FROM save_states WHERE file_path = ?1 LIMIT 1",
        [](const sqlite::Statement& row) { return row.integer(0); }, file.string());
    if (!found) return std::nullopt;
    return found->has_value();
}

// A slot file set aside by a delete cut short: back when its slot's row stayed, gone when it went; left for the next
// start when the rows cannot be read.
bool settle_set_aside(Database& db, const fs::path& aside, const fs::path& original) {
    // The row names only the state file, so a screenshot is settled by its neighbour:
    // "<md5>_slot2.png" is looked up as "<md5>_slot2.state".
    fs::path slot_copy = original;
    slot_copy.replace_extension(".state");
    const auto named = named_by_a_row(db, slot_copy);
    if (!named) return false;
    if (*named) {
        // RENAME_NOREPLACE keeps a file that has since taken the original name. In that case the
        // set-aside one is the older of the two and is dropped.
        return ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) == 0 ||
               (errno == EEXIST && ::unlink(aside.c_str()) == 0);
    }
    return ::unlink(aside.c_str()) == 0;
}

std::size_t settle_set_aside_files(Database& db, const fs::path& folder) {
    std::size_t settled = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto target = set_aside_target_name(it->path().filename().native());
        std::error_code kind_error;
        // The name alone is not enough: a symbolic link bearing a matching name is left where it
        // is.
        if (!target || !is_slot_file_name(target->native()) || it->is_symlink(kind_error)) continue;
        settled += settle_set_aside(db, it->path(), folder / *target);
    }
    return settled;
}

}  // namespace

bool is_save_copy_name(std::string_view name) { return is_slot_file_name(name) || is_resume_name(name); }

bool is_save_leftover_name(std::string_view name) {
    const auto temporary = temporary_target_name(name);
    if (temporary && is_save_copy_name(temporary->native())) return true;
    const auto aside = set_aside_target_name(name);
    return aside && is_slot_file_name(aside->native());
}

std::size_t sweep_save_leftovers(Database& db) {
    auto states = saves_states_dir();
    std::error_code error;
    // symlink_status does not follow links, so a states folder that is itself a link is not swept,
    // and neither is a missing one.
    if (!states || fs::symlink_status(*states, error).type() != fs::file_type::directory) return 0;
    std::size_t swept = remove_temporaries(*states, is_resume_name);
    for (fs::directory_iterator it(*states, error), end; !error && it != end; it.increment(error)) {
        if (!is_console_folder(*it)) continue;
        swept += remove_temporaries(it->path(), is_slot_file_name);
        swept += settle_set_aside_files(db, it->path());
    }
    if (swept > 0) saves_log()->info("{} fichier(s) laissé(s) par une copie ou une suppression interrompue", swept);
    return swept;
}

}  // namespace korvane
