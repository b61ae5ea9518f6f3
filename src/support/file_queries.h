#pragma once
// Questions about a path that answer plainly instead of failing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvane {

// Any file system entry (links followed) can be queried at path.
bool entry_exists(const std::filesystem::path& path);
// What stands at a path: nothing that can be queried, a regular file, or anything else (a folder, a FIFO, a
// device, a socket, and with DoNotFollow a link).
enum class EntryKind { Absent, RegularFile, Other };
enum class Links { Follow, DoNotFollow };
EntryKind entry_kind(const std::filesystem::path& path, Links links);
// The file's size; 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);
// The last component of a path, ignoring one trailing separator; none for "", "." and "..".
std::optional<std::filesystem::path> file_name_of(const std::filesystem::path& path);
// The stem of file_name_of as text (invalid bytes become U+FFFD); "" without a name.
std::string stem_text(const std::filesystem::path& path);

}  // namespace korvane
