#pragma once
// Whole-file replacement that never leaves a torn file behind: readers see the old bytes or the new ones.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane {

// The system's error of a failed step (os_error_text gives its text).
using FileResult = std::expected<void, std::error_code>;

// Writes the bytes to a temporary file beside target (temporary_file_name), flushes it and the folder to disk and
// renames it over target. A new file gets 0666 less the umask, a replaced one keeps its mode. On failure the
// temporary file is gone and target is untouched.
FileResult replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// The same replacement with bytes that fill hands to write as it makes them, so that they are never all held at
// once. A failure that fill answers (its own, or one write gave it) abandons the file as a failed write does.
using WriteBytes = std::function<FileResult(std::string_view bytes)>;
FileResult replace_file_as_written(const std::filesystem::path& target,
                                   const std::function<FileResult(const WriteBytes& write)>& fill);
// The same replacement with the bytes of the regular file at source, read as they are copied (a large file is
// never held in memory); the copy has the source's permission bits. Anything but a regular file is refused
// (EISDIR for a folder, EINVAL for the others) without waiting on it. The error is the source's or the target's
// alike.
FileResult copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& target);

// Whether path still names the file open as fd (not a link to it, not a file made since under that name).
bool names_open_file(const std::filesystem::path& path, int fd);

// Removes a regular file that no process holds an flock on: a temporary file whose writer died (the kernel
// drops the lock with the process). False when it is locked, not a regular file, or cannot be removed.
bool remove_if_unlocked(const std::filesystem::path& path, std::error_code& error);

// Removes the temporary files of target (replace_file_atomically, copy_file_atomically) whose writer died before
// its rename: the names temporary_file_name gives target, beside it, that no process holds locked; a link is never
// followed. Answers each file removed, or that could not be, with the error.
struct SweptTemporary {
    std::filesystem::path path;
    std::error_code error;  // empty when removed
};
std::vector<SweptTemporary> remove_abandoned_temporaries(const std::filesystem::path& target);
// The same in folder for every target whose name `wanted` accepts.
std::vector<SweptTemporary> remove_abandoned_temporaries_in(
    const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path&)>& wanted);
// The name these writers give a temporary file of the file named target_name: ".{target_name}.korvane-{suffix}",
// the suffix six letters or digits. The mark is the program's own, so that no file of a person or of another tool
// (".Game.sfc.backup", a copy in progress) is ever taken for one.
std::string temporary_file_name(std::string_view target_name, std::string_view suffix);
// The name of the file a temporary file of these writers stands for: "Game.sfc" for ".Game.sfc.korvane-Ab12Cd";
// none for any other name.
std::optional<std::filesystem::path> temporary_target_name(std::string_view name);

}  // namespace korvane
