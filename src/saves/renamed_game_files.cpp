/*
 * Carries a game's saves and states over to its new name, since they are found by the stem of the
 * game file. Each of the two folders is scanned once with its own test of which suffixes count.
 * Failures are logged for each file and the scan goes on, so the caller gets no result to check.
 */
#include "saves/renamed_game_files.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "retroarch/retroarch.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

bool is_battery_suffix(std::string_view suffix) { return suffix == "srm" || suffix == "rtc"; }

// state, state<N> or state.auto, with ".png" for its screenshot.
bool is_state_suffix(std::string_view suffix) {
    if (suffix.ends_with(".png")) suffix.remove_suffix(4);
    if (!suffix.starts_with("state")) return false;
    suffix.remove_prefix(5);
    // An empty rest passes too, which is how plain "state" is accepted; "state12" leaves "12" and
    // passes, "state1.bak" leaves "1.bak" and does not.
    return suffix == ".auto" || std::ranges::all_of(suffix, [](char c) { return c >= '0' && c <= '9'; });
}

template <class IsSuffix>
void rename_in(const fs::path& folder, const std::string& old_stem, const std::string& new_stem, IsSuffix is_suffix) {
    // The dot keeps other games out: renaming "Road" must not take "Road 2.srm".
    const std::string prefix = old_stem + ".";
    const auto& saves_log = log::logger(log::Target::Saves);
    std::error_code error;
    // A folder that cannot be opened sets error and the loop does not run.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !is_suffix(std::string_view(name).substr(prefix.size()))) continue;
        if (entry_kind(it->path(), Links::DoNotFollow) != EntryKind::RegularFile) continue;
        // Everything after the old stem is kept, dot included: "Old.state3.png" becomes
        // "New.state3.png".
        const fs::path renamed = folder / (new_stem + name.substr(old_stem.size()));
        // Checked first because fs::rename can replace an existing file, which would lose another
        // game's save.
        if (entry_kind(renamed, Links::DoNotFollow) != EntryKind::Absent) {
            saves_log->warn("Fichier du jeu non renommé, {} existe déjà : {}", path_to_text_lossy(renamed),
                            path_to_text_lossy(it->path()));
            continue;
        }
        std::error_code rename_error;
        fs::rename(it->path(), renamed, rename_error);
        if (rename_error) {
            saves_log->warn("Fichier du jeu non renommé '{}' : {}", path_to_text_lossy(it->path()),
                            os_error_text(rename_error));
        } else {
            saves_log->info("Fichier du jeu renommé : {} → {}", path_to_text_lossy(it->path()),
                            path_to_text_lossy(renamed));
        }
    }
}

}  // namespace

void rename_game_files(const fs::path& from, const fs::path& to) {
    const std::string old_stem = stem_text(from), new_stem = stem_text(to);
    // Equal stems occur when only the folder or the extension changed; the files then already have
    // the right name.
    if (old_stem.empty() || new_stem.empty() || old_stem == new_stem) return;
    rename_in(session_saves_dir(), old_stem, new_stem, is_battery_suffix);
    rename_in(session_states_dir(), old_stem, new_stem, is_state_suffix);
}

}  // namespace korvane
