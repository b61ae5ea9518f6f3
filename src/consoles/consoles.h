#pragma once
// What the program knows about each console, one row per console id: its name, its files, and its entry at each
// emulator and game database. The services read their facts here and keep no table of their own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

struct Console {
    std::string_view id;
    // Display name; none for a console known only to the emulators.
    std::optional<std::string_view> name;
    // Files that may hold its games, disc images decided by rule (bin, iso) included: what the page imports and
    // the watcher reports.
    std::span<const std::string_view> extensions;
    // Extensions that name this console by themselves when a scan or import recognises a file.
    std::span<const std::string_view> recognised_extensions;
    std::optional<std::string_view> retroarch_core;
    std::optional<std::string_view> bios_file;  // in RetroArch's system folder
    bool readiness_checked = false;             // listed by the compatibility check
    bool disc = false;                          // its games are disc images, whose tracks a cue sheet may list
    bool netplay = false;
    std::optional<std::string_view> screenscraper_system;
    std::optional<std::int64_t> rawg_platform;
    std::optional<std::string_view> thumbnail_folder;  // the libretro thumbnails system name
};

// Every console, the library's own first in the order the compatibility check lists them.
std::span<const Console> consoles();
// Exact, case-sensitive match; nullptr for an unknown id.
const Console* find_console(std::string_view id);
// One of a console's text facts (`&Console::retroarch_core`, …); none for an unknown console or one without it.
std::optional<std::string> console_text(std::string_view id, std::optional<std::string_view> Console::*fact);
// The console a lower-case extension names by itself; nullptr when it names none.
const Console* console_for_extension(std::string_view extension);
// Whether the console of that id is a disc console; false for an unknown id.
bool is_disc_console(std::string_view id);
// A lower-case extension the watcher reports: a console's file, or a format no scan recognises yet.
bool is_rom_extension(std::string_view extension);

}  // namespace korvane
