#pragma once
// Questions about a path that answer plainly instead of failing.
#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvane {

// Any file system entry (links followed) can be queried at path.
bool entry_exists(const std::filesystem::path& path);
// Which file an entry is: two paths name the same file when their identities are equal.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    static FileIdentity of(const struct stat& info) { return {info.st_dev, info.st_ino}; }
    auto operator<=>(const FileIdentity&) const = default;
};
// The identity of the file at path, links followed; nullopt when it cannot be queried.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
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
