/*
 * Walks the saves and states folders, adds up the bytes of their regular files and turns the sum
 * into mebibytes. Both folders go through the same recursive walk, and rounding happens once, on
 * the combined bytes.
 */
#include "saves/saves_folder_size.h"

#include <cmath>
#include <system_error>

#include "platform/data_dir.h"
#include "saves/save_leftovers.h"
#include "saves/save_slots.h"
#include "support/file_queries.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* no_app_data_text = "Impossible de trouver AppData";

}  // namespace

std::uint64_t directory_size_bytes(const fs::path& folder, const NameFilter& counted) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // A folder that is missing or cannot be opened counts as 0, so an absent saves folder is no
    // error.
    if (error) return 0;
    std::uint64_t total = 0;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::error_code kind_error;
        // symlink_status describes the link itself, so a link matches neither kind below, and one
        // that points to a parent folder cannot make the recursion endless.
        const auto kind = it->symlink_status(kind_error).type();
        if (kind == fs::file_type::directory) total += directory_size_bytes(it->path(), counted);
        // The filter is asked about files only; a folder is entered whatever its name.
        if (kind == fs::file_type::regular && counted(it->path().filename())) total += file_size_or_zero(it->path());
    }
    return total;
}

double mebibytes_two_decimals(std::uint64_t bytes) {
    // The factor is 1/1048576. For 1600000 bytes the product with 100 is about 152.59, which
    // rounds to 153 and gives 1.53.
    return std::round(static_cast<double>(bytes) * 9.5367431640625e-7 * 100.0) / 100.0;
}

std::expected<double, std::string> saves_folder_size() {
    auto data = platform::data_dir_path();
    if (!data) return std::unexpected(std::string(no_app_data_text));
    const std::uint64_t saves = directory_size_bytes(*data / "saves");
    auto states = saves_states_dir();
    if (!states) return std::unexpected(states.error());
    const auto not_leftover = [](const fs::path& name) { return !is_save_leftover_name(name.native()); };
    return mebibytes_two_decimals(saves + directory_size_bytes(*states, not_leftover));
}

}  // namespace korvane
