#pragma once
// The backup file as the import reads it: opened without waiting on anything but a regular file, told apart from
// a later state of itself, and handed to the reader in parts checked as UTF-8.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "support/file_descriptor.h"
#include "support/strict_reader.h"

namespace korvane {

inline constexpr const char* not_a_regular_file_text = "le chemin ne désigne pas un fichier ordinaire";
std::string read_error(std::string_view why);

bool is_other_than_a_file(const std::string& path);

// Opening never blocks (a FIFO swapped in after the check opens without waiting).
std::expected<FileDescriptor, std::string> open_backup_file(const std::string& path);

// What tells one state of the file's content from another: a file written where it lies (not replaced by a
// rename) changes it.
struct FileState {
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileState&) const = default;
};
std::optional<FileState> file_state(int fd);

// The file's text from its start, in parts, checked as UTF-8 as it comes (a sequence that a read cuts waits for
// the next). It ends early at a read that fails or at bytes that are not UTF-8, and keeps why.
class BackupStream {
public:
    explicit BackupStream(int fd) : fd_(fd) {}

    std::size_t read(char* buffer, std::size_t size);
    json::StrictReader::Source source() {
        return [this](char* buffer, std::size_t size) { return read(buffer, size); };
    }
    // Reads what is left, to learn whether the rest fails.
    void read_to_end() {
        while (read_more()) {}
    }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    bool read_more();
    bool fail(std::string why);

    int fd_;
    off_t offset_ = 0;
    std::string checked_;  // handed out up to handed_
    std::size_t handed_ = 0;
    std::string cut_;
    bool ended_ = false;
    std::optional<std::string> failure_;
};

}  // namespace korvane
