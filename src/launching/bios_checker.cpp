/*
 * Reports whether the RetroArch install chosen for this host has the files that consoles need.
 * Both entry points first settle on an install, each with its own candidate list, and then compare
 * the console table with the disk. The single check looks at the BIOS alone; the full one tests
 * the core first and reuses the BIOS check. No results are kept here between calls.
 */
#include "launching/bios_checker.h"

#include <fmt/format.h>

#include "consoles/consoles.h"
#include "retroarch/retroarch.h"
#include "support/file_queries.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace {

const auto& bios_log() { return log::logger(log::Target::BiosChecker); }

// The RetroArch the checks look at: beside the executable, else the system install, else the folder
// "retroarch" beside the executable as if it were there.
RetroArchInstall install_for_checks(const HostLocations& host, std::span<const std::string_view> candidates) {
    const auto dir = executable_dir(host).value_or(std::filesystem::path());
    if (auto found = find_beside(host, dir, candidates)) return *found;
    // `candidates` must hold at least one entry, as front() on an empty span is undefined.
    return folder_install(dir / candidates.front());
}

// The first failed check decides, so a console lacking both its core and its BIOS is reported as
// "error", not "warning".
CompatibilityEntry readiness_of(std::string_view console_id, const RetroArchInstall& install) {
    const std::string core = core_for_console(console_id).value_or(std::string());
    if (!entry_exists(install.cores_dir / core)) {
        return {std::string(console_id), "error", fmt::format("Core manquant : {}", core)};
    }
    const auto bios = check_console_bios(console_id, install.system_dir);
    if (bios.required && !bios.present) {
        return {std::string(console_id), "warning",
                fmt::format("BIOS manquant : {}", bios.bios_name.value_or(std::string()))};
    }
    return {std::string(console_id), "ok", "Prêt"};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const BiosStatus& status) {
    out = nlohmann::ordered_json::object();
    out["required"] = status.required;
    out["present"] = status.present;
    out["path"] = status.path;
    out["bios_name"] = status.bios_name;
    out["console_id"] = status.console_id;
}

void to_json(nlohmann::ordered_json& out, const CompatibilityEntry& entry) {
    out = nlohmann::ordered_json{{"console_id", entry.console_id}, {"status", entry.status}, {"detail", entry.detail}};
}

BiosStatus check_console_bios(std::string_view console_id, const std::filesystem::path& bios_folder) {
    const Console* console = find_console(console_id);
    // An unknown console and one without a BIOS file get the same answer: not required, yet
    // present, so neither looks like a missing file.
    if (!console || !console->bios_file) {
        return BiosStatus{false, true, std::nullopt, std::nullopt, std::string(console_id)};
    }
    const std::string_view bios_file = *console->bios_file;
    const auto path = bios_folder / bios_file;
    // With an error code the lookup does not throw; a path that cannot be examined counts as
    // missing.
    std::error_code ignored;
    const bool present = std::filesystem::is_regular_file(path, ignored);  // a link to one counts, a folder not
    bios_log()->info("Vérification BIOS {} pour {} : {}", bios_file, console_id, present ? "trouvé" : "MANQUANT");
    // The path is filled in only for a file that was found, but the name is given either way so
    // that callers can say what is missing.
    return BiosStatus{true, present, present ? std::optional(path_to_text_lossy(path)) : std::nullopt,
                      std::string(bios_file), std::string(console_id)};
}

BiosStatus check_bios(const HostLocations& host, const std::string& console_id) {
    return check_console_bios(console_id, install_for_checks(host, bios_candidates).system_dir);
}

std::vector<CompatibilityEntry> check_all_compatibility(const HostLocations& host) {
    // Resolved once before the loop, so all entries describe the same install.
    const auto install = install_for_checks(host, readiness_candidates);
    std::vector<CompatibilityEntry> entries;
    for (const Console& console : consoles()) {
        if (console.readiness_checked) entries.push_back(readiness_of(console.id, install));
    }
    return entries;
}

}  // namespace korvane
