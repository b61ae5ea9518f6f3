#pragma once
// Whole-file replacement that never leaves a torn file behind: readers see the old bytes or the new ones.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane {

// Writes the bytes to a temporary file ".{name}.XXXXXX" beside target, flushes it and the folder to disk and
// renames it over target. A new file gets 0666 less the umask, a replaced one keeps its mode. On failure the
// temporary file is gone and target is untouched; the error is the system's text.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// The same replacement with the bytes of the file at source, read as they are copied (a large file is never held
// in memory). The error is the system's text, for the source or the target alike.
std::expected<void, std::string> copy_file_atomically(const std::filesystem::path& source,
                                                      const std::filesystem::path& target);

// Whether path still names the file open as fd (not a link to it, not a file made since under that name).
bool names_open_file(const std::filesystem::path& path, int fd);

// Removes a regular file that no process holds an flock on: a temporary file whose writer died (the kernel
// drops the lock with the process). False when it is locked, not a regular file, or cannot be removed.
bool remove_if_unlocked(const std::filesystem::path& path, std::error_code& error);

// Removes the temporary files of target (replace_file_atomically, copy_file_atomically) whose writer died before
// its rename: the names ".{name}.XXXXXX" beside target that no process holds locked. Answers each file removed, or
// that could not be, with the error.
struct SweptTemporary {
    std::filesystem::path path;
    std::error_code error;  // empty when removed
};
std::vector<SweptTemporary> remove_abandoned_temporaries(const std::filesystem::path& target);

}  // namespace korvane
