#pragma once
// A file moved out of the way while the record that names it is deleted: removed once the record is gone, put back
// when it stays, so that a delete of a file and its record is whole or nothing.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace korvane {

class SetAsideFile {
public:
    // Renames the file (or link) at path to ".{name}.deleting" beside it; an object holding nothing when nothing is
    // there. Anything else there (a folder, a FIFO) is not set aside: EISDIR or EINVAL.
    static std::expected<SetAsideFile, std::error_code> take(const std::filesystem::path& path);
    SetAsideFile(SetAsideFile&& other) noexcept;
    SetAsideFile(const SetAsideFile&) = delete;
    SetAsideFile& operator=(const SetAsideFile&) = delete;
    SetAsideFile& operator=(SetAsideFile&&) = delete;
    // Puts the file back under its name unless it was removed; a file made under that name meanwhile is kept
    // instead.
    ~SetAsideFile();

    // The record is gone: the file goes for good. One that cannot be removed stays set aside, no longer held.
    std::expected<void, std::error_code> remove();

private:
    SetAsideFile() = default;
    SetAsideFile(std::filesystem::path original, std::filesystem::path aside)
        : original_(std::move(original)), aside_(std::move(aside)) {}

    std::filesystem::path original_;
    std::filesystem::path aside_;  // empty: nothing held
};

// Where take sets the file at path aside: ".{name}.deleting" beside it.
std::filesystem::path set_aside_path(const std::filesystem::path& path);

// Ends what a delete cut short left of the file at path: the file set aside is put back under its name (a file made
// under that name since is newer: it stays, and the one set aside goes), or removed. Nothing set aside is no error.
std::expected<void, std::error_code> settle_set_aside(const std::filesystem::path& path, bool put_back);

// The name a file set aside stands for: "Game.state" for ".Game.state.deleting"; none for any other name.
std::optional<std::filesystem::path> set_aside_target_name(std::string_view name);

}  // namespace korvane
