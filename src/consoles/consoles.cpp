/*
 * Holds the fixed table of consoles and answers questions about it by id or by extension. Each row
 * points to two extension lists: the broad one says which files may belong to the console and
 * feeds is_rom_extension, the narrow one says which extensions settle the console and feeds
 * console_for_extension. The lookups go through first_console, a search from the top in which the
 * first matching row wins. The table is constant and lives as long as the program, so the pointers
 * and spans handed out stay valid and need no lock.
 */
#include "consoles/consoles.h"

#include <algorithm>
#include <array>

namespace korvane {
namespace {

using extension_list = std::span<const std::string_view>;

// Files that may hold a console's games.
constexpr std::array<std::string_view, 2> snes_files = {"sfc", "smc"};
constexpr std::array<std::string_view, 1> gba_files = {"gba"};
// These broad lists may overlap: iso is also under ps2 and bin under md. That does no harm, since
// is_rom_extension asks only whether some row has the extension, not which.
constexpr std::array<std::string_view, 4> ps1_files = {"iso", "bin", "cue", "img"};
constexpr std::array<std::string_view, 2> ps2_files = {"chd", "iso"};
constexpr std::array<std::string_view, 4> md_files = {"md", "gen", "smd", "bin"};
constexpr std::array<std::string_view, 3> n64_files = {"z64", "n64", "v64"};
constexpr std::array<std::string_view, 1> nes_files = {"nes"};
// gbc files belong to the gb console; the separate row with the id "gbc" has no extensions, so
// recognition by extension does not lead to it.
constexpr std::array<std::string_view, 2> gb_files = {"gb", "gbc"};

// Extensions that name a console by themselves (bin and iso are decided by rule; cue sheets are set apart first).
constexpr std::array<std::string_view, 3> snes_names = {"sfc", "smc", "fig"};
constexpr std::array<std::string_view, 2> gba_names = {"gba", "agb"};
// The lists of names must stay disjoint across consoles, or the earlier row would silently take
// the extension. That is why iso and bin are missing here and from the ps2 and md lists.
constexpr std::array<std::string_view, 2> ps1_names = {"cue", "img"};
constexpr std::array<std::string_view, 1> ps2_names = {"chd"};
constexpr std::array<std::string_view, 3> md_names = {"md", "gen", "smd"};

// Formats of consoles the library does not recognise yet: the watcher reports them, scans skip them.
constexpr std::array<std::string_view, 4> unrecognised_rom_extensions = {"wbfs", "pbp", "cso", "rvz"};

// Row order is what consoles() shows and what decides between matches. Fields must follow the
// order of their declaration in Console, as designated initializers require, and an omitted one
// keeps its default: no value, an empty list or false. The size must be raised with each added
// row; too large a size would leave rows with an empty id at the end.
constexpr std::array<Console, 26> console_table = {{
    {.id = "snes",
     .name = "Super Nintendo",
     .extensions = snes_files,
     .recognised_extensions = snes_names,
     .retroarch_core = "bsnes_mercury_balanced_libretro.so",
     .readiness_checked = true,
     .netplay = true,
     .screenscraper_system = "3",
     .rawg_platform = 79,
     .thumbnail_folder = "Nintendo_-_Super_Nintendo_Entertainment_System"},
    {.id = "gba",
     .name = "Game Boy Advance",
     .extensions = gba_files,
     .recognised_extensions = gba_names,
     .retroarch_core = "mgba_libretro.so",
     .readiness_checked = true,
     .netplay = true,
     .screenscraper_system = "12",
     .rawg_platform = 24,
     .thumbnail_folder = "Nintendo_-_Game_Boy_Advance"},
    {.id = "ps1",
     .name = "PlayStation",
     .extensions = ps1_files,
     .recognised_extensions = ps1_names,
     .retroarch_core = "mednafen_psx_hw_libretro.so",
     .bios_file = "scph5501.bin",
     .readiness_checked = true,
     .disc = true,
     .netplay = true,
     .screenscraper_system = "57",
     .rawg_platform = 27,
     .thumbnail_folder = "Sony_-_PlayStation"},
    {.id = "ps2",
     .name = "PlayStation 2",
     .extensions = ps2_files,
     .recognised_extensions = ps2_names,
     .retroarch_core = "pcsx2_libretro.so",
     .readiness_checked = true,
     .disc = true,
     .netplay = true,
     .screenscraper_system = "58",
     .rawg_platform = 15,
     .thumbnail_folder = "Sony_-_PlayStation_2"},
    {.id = "md",
     .name = "Mega Drive",
     .extensions = md_files,
     .recognised_extensions = md_names,
     .retroarch_core = "genesis_plus_gx_libretro.so",
     .readiness_checked = true,
     .netplay = true,
     .screenscraper_system = "1",
     .rawg_platform = 167,
     .thumbnail_folder = "Sega_-_Mega_Drive_-_Genesis"},
    {.id = "n64",
     .name = "Nintendo 64",
     .extensions = n64_files,
     .recognised_extensions = n64_files,
     .retroarch_core = "mupen64plus_next_libretro.so",
     .readiness_checked = true,
     .netplay = true,
     .screenscraper_system = "14",
     .rawg_platform = 83,
     .thumbnail_folder = "Nintendo_-_Nintendo_64"},
    {.id = "nes",
     .name = "Nintendo",
     .extensions = nes_files,
     .recognised_extensions = nes_files,
     .retroarch_core = "mesen_libretro.so",
     .readiness_checked = true,
     .netplay = true,
     .screenscraper_system = "7",
     .rawg_platform = 49,
     .thumbnail_folder = "Nintendo_-_Nintendo_Entertainment_System"},
    {.id = "gb",
     .name = "Game Boy",
     .extensions = gb_files,
     .recognised_extensions = gb_files,
     .retroarch_core = "gambatte_libretro.so",
     .readiness_checked = true,
     .netplay = true,
     .screenscraper_system = "9",
     .rawg_platform = 43,
     .thumbnail_folder = "Nintendo_-_Game_Boy"},
    {.id = "gbc", .retroarch_core = "gambatte_libretro.so"},
    {.id = "gg", .retroarch_core = "genesis_plus_gx_libretro.so"},
    {.id = "sms", .retroarch_core = "genesis_plus_gx_libretro.so"},
    {.id = "ps3", .retroarch_core = "rpcs3_libretro.so"},
    {.id = "psp", .retroarch_core = "ppsspp_libretro.so"},
    {.id = "gc", .retroarch_core = "dolphin_libretro.so"},
    {.id = "wii", .retroarch_core = "dolphin_libretro.so"},
    {.id = "wiiu", .retroarch_core = "cemu_libretro.so"},
    {.id = "ds", .retroarch_core = "melonds_libretro.so"},
    {.id = "3ds", .retroarch_core = "citra_libretro.so"},
    {.id = "switch", .retroarch_core = "yuzu_libretro.so"},
    {.id = "dc", .retroarch_core = "flycast_libretro.so"},
    {.id = "saturn", .retroarch_core = "mednafen_saturn_libretro.so"},
    {.id = "arcade", .retroarch_core = "mame_libretro.so"},
    {.id = "neogeo", .retroarch_core = "mame_libretro.so"},
    {.id = "xbox360", .retroarch_core = "xenia_libretro.so"},
    {.id = "atari2600", .retroarch_core = "stella2014_libretro.so"},
    {.id = "atari7800", .retroarch_core = "prosystem_libretro.so"},
}};

// The comparison is exact, so the extension must come lower-cased and without its dot: "sfc" is
// found, ".sfc" and "SFC" are not. An empty list, as the rows with just an id and a core have,
// matches nothing.
bool lists(extension_list list, std::string_view extension) {
    return std::find(list.begin(), list.end(), extension) != list.end();
}

// Shared search of the lookups below: returns the first row the predicate accepts, or nullptr when
// it accepts none. The pointer leads into the table itself, so callers neither own nor free it.
template <typename Matches>
const Console* first_console(Matches matches) {
    const auto found = std::find_if(console_table.begin(), console_table.end(), matches);
    return found == console_table.end() ? nullptr : &*found;
}

}  // namespace

std::span<const Console> consoles() { return console_table; }

const Console* find_console(std::string_view id) {
    return first_console([&](const Console& console) { return console.id == id; });
}

bool is_disc_console(std::string_view id) {
    const Console* console = find_console(id);
    // An unknown id gives nullptr, so the pointer is tested before the flag is read.
    return console != nullptr && console->disc;
}

// The caller picks the field with a member pointer, so one function serves all optional text
// fields: "ps1" with &Console::bios_file gives "scph5501.bin", while "snes" gives none because its
// row sets no such file.
std::optional<std::string> console_text(std::string_view id, std::optional<std::string_view> Console::*fact) {
    const Console* console = find_console(id);
    // The second test looks at the chosen optional, not at the member pointer; it relies on the
    // first having ruled out nullptr.
    if (!console || !(console->*fact)) return std::nullopt;
    return std::string(*(console->*fact));
}

const Console* console_for_extension(std::string_view extension) {
    // Only the narrow list is searched: "chd" leads to ps2, while "iso" gives nullptr and is left
    // to the caller's rule.
    return first_console([&](const Console& console) { return lists(console.recognised_extensions, extension); });
}

bool is_rom_extension(std::string_view extension) {
    // The formats without a console are tried first; they appear in no row, so "rvz" is a game
    // extension here although console_for_extension gives nullptr for it.
    return lists(unrecognised_rom_extensions, extension) ||
           first_console([&](const Console& console) { return lists(console.extensions, extension); }) != nullptr;
}

}  // namespace korvane
