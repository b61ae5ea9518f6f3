// The backup file as the import reads it.
#include "maintenance/backup_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/file_queries.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace {

constexpr const char* not_utf8_text = "stream did not contain valid UTF-8";
// What one read of the file takes at most.
constexpr std::size_t file_read_size = 256 * 1024;

}  // namespace

std::string read_error(std::string_view why) { return fmt::format("Erreur lecture fichier : {}", why); }

bool is_other_than_a_file(const std::string& path) { return entry_kind(path, Links::Follow) == EntryKind::Other; }

std::expected<FileDescriptor, std::string> open_backup_file(const std::string& path) {
    // Settled before the open, because merely opening a device or a FIFO can act on it.
    if (is_other_than_a_file(path)) return std::unexpected(std::string(not_a_regular_file_text));
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    // Asked again of the descriptor, since the path may have come to name something else between
    // the first check and the open.
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(not_a_regular_file_text));
    return file;
}

std::optional<FileState> file_state(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
    };
    // The change time is kept as well because a program can set the modification time back, which
    // itself moves the change time.
    return FileState{info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::size_t BackupStream::read(char* buffer, std::size_t size) {
    // A loop, since a read that brings only the start of a sequence succeeds with nothing to hand
    // out, and returning 0 then would pass for the end.
    while (handed_ == checked_.size()) {
        if (!read_more()) return 0;
    }
    const std::size_t count = std::min(size, checked_.size() - handed_);
    std::memcpy(buffer, checked_.data() + handed_, count);
    handed_ += count;
    return count;
}

bool BackupStream::read_more() {
    if (failure_ || ended_) return false;
    checked_.assign(cut_);
    handed_ = 0;
    const std::size_t held = checked_.size();
    checked_.resize(held + file_read_size);
    ssize_t got = -1;
    do {
        // Reads at offset_, so the descriptor's own position neither matters nor moves.
        got = ::pread(fd_, checked_.data() + held, file_read_size, offset_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(os_error_text(errno));
    checked_.resize(held + static_cast<std::size_t>(got));
    offset_ += got;
    if (got == 0) {
        ended_ = true;
        // Bytes still held at the end are a sequence that nothing will complete.
        return held == 0 ? false : fail(not_utf8_text);
    }
    // If a part ends in E2 82, the first two bytes of "€", both wait in cut_ and open the next
    // part, where AC completes them.
    const std::size_t whole = checked_.size() - cut_utf8_tail(checked_);
    cut_.assign(checked_, whole);
    checked_.resize(whole);
    return is_valid_utf8(checked_) || fail(not_utf8_text);
}

bool BackupStream::fail(std::string why) {
    failure_ = std::move(why);
    // With handed_ already 0, the emptied buffer makes read return 0 from here on.
    checked_.clear();
    return false;
}

}  // namespace korvane
