#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "support/file_descriptor.h"
#include "support/file_queries.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

constexpr int name_attempts = 100;
constexpr std::string_view suffix_alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t suffix_length = 6;
constexpr std::string_view temporary_mark = ".korvane-";

std::string random_suffix(std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> pick(0, suffix_alphabet.size() - 1);
    std::string suffix(suffix_length, ' ');
    for (char& c : suffix) c = suffix_alphabet[pick(random)];
    return suffix;
}

// The permission bits of the file being replaced, if there is one.
std::optional<mode_t> existing_mode(const fs::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
    return std::nullopt;
}

// A new file beside target with these permission bits (0666 less the umask without any), opened for writing and
// locked, under a name nobody else used. It is created with no more than those bits, so it is never readable by
// more than the finished file. The lock lasts until the rename, so a sweep of leftovers (files whose writer
// died) never takes a live one; a file swept away before its lock was taken is made again.
std::expected<std::pair<FileDescriptor, fs::path>, int> create_temporary(const fs::path& target,
                                                                         std::optional<mode_t> mode) {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        fs::path temporary =
            target.parent_path() / temporary_file_name(target.filename().native(), random_suffix(random));
        FileDescriptor file(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666) & 0777));
        if (file.get() >= 0) {
            if (::flock(file.get(), LOCK_EX) != 0) {
                const int error = errno;
                ::unlink(temporary.c_str());
                return std::unexpected(error);
            }
            if (!names_open_file(temporary, file.get())) continue;
            if (mode && ::fchmod(file.get(), *mode) != 0) {
                const int error = errno;
                ::unlink(temporary.c_str());
                return std::unexpected(error);
            }
            return std::pair{std::move(file), std::move(temporary)};
        }
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Copies everything readable from one descriptor to the other; 0 or the errno of the failing read or write.
int copy_all(int from, int to) {
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        if (const int error = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return error;
    }
}

// Makes the rename itself durable; file systems that cannot sync a folder answer EINVAL, which is no failure.
int sync_folder(const fs::path& folder) {
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return errno;
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

using Filler = std::function<int(int fd)>;

// Everything up to the rename; 0 or the errno of the failing step.
int fill_and_rename(FileDescriptor& file, const fs::path& temporary, const fs::path& target, const Filler& fill) {
    if (const int error = fill(file.get())) return error;
    if (::fsync(file.get()) != 0) return errno;
    // Renamed while still locked, then closed.
    if (::rename(temporary.c_str(), target.c_str()) != 0) return errno;
    if (auto closed = file.close(); !closed) return closed.error();
    return 0;
}

std::unexpected<std::error_code> system_error(int code) {
    return std::unexpected(std::error_code(code, std::system_category()));
}

// Fills a temporary file beside target and renames it over target, which then has these permission bits.
FileResult replace_with(const fs::path& target, std::optional<mode_t> mode, const Filler& fill) {
    auto created = create_temporary(target, mode);
    if (!created) return system_error(created.error());
    auto& [file, temporary] = *created;
    if (const int error = fill_and_rename(file, temporary, target, fill)) {
        ::unlink(temporary.c_str());
        return system_error(error);
    }
    if (const int error = sync_folder(target.parent_path())) return system_error(error);
    return {};
}

}  // namespace

bool names_open_file(const fs::path& path, int fd) {
    struct stat named {};
    struct stat open {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
           FileIdentity::of(named) == FileIdentity::of(open);
}

bool remove_if_unlocked(const fs::path& path, std::error_code& error) {
    error.clear();
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !names_open_file(path, fd.get())) return false;
    return fs::remove(path, error);
}

FileResult replace_file_atomically(const fs::path& target, std::string_view bytes) {
    return replace_with(target, existing_mode(target), [bytes](int fd) { return write_all(fd, bytes); });
}

FileResult replace_file_as_written(const fs::path& target, const std::function<FileResult(const WriteBytes&)>& fill) {
    return replace_with(target, existing_mode(target), [&fill](int fd) {
        const WriteBytes write = [fd](std::string_view bytes) -> FileResult {
            if (const int error = write_all(fd, bytes)) return system_error(error);
            return {};
        };
        auto filled = fill(write);
        return filled ? 0 : filled.error().value();
    });
}

FileResult copy_file_atomically(const fs::path& source, const fs::path& target) {
    // Not blocking on a FIFO: anything but a regular file is refused once it is open.
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (from.get() < 0) return system_error(errno);
    struct stat info {};
    if (::fstat(from.get(), &info) != 0) return system_error(errno);
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(info.st_mode)) return system_error(EINVAL);
    return replace_with(target, info.st_mode & 0777, [&from](int fd) { return copy_all(from.get(), fd); });
}

std::string temporary_file_name(std::string_view target_name, std::string_view suffix) {
    return fmt::format(".{}{}{}", target_name, temporary_mark, suffix);
}

std::optional<fs::path> temporary_target_name(std::string_view name) {
    const std::size_t ending = temporary_mark.size() + suffix_length;
    if (name.size() <= 1 + ending || name.front() != '.') return std::nullopt;
    const std::string_view suffix = name.substr(name.size() - suffix_length);
    if (!name.substr(0, name.size() - suffix_length).ends_with(temporary_mark)) return std::nullopt;
    if (suffix.find_first_not_of(suffix_alphabet) != std::string_view::npos) return std::nullopt;
    return fs::path(std::string(name.substr(1, name.size() - 1 - ending)));
}

std::vector<SweptTemporary> remove_abandoned_temporaries_in(const fs::path& folder,
                                                            const std::function<bool(const fs::path&)>& wanted) {
    std::vector<SweptTemporary> swept;
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path name = it->path().filename();
        const auto target = temporary_target_name(name.native());
        if (!target || !wanted(*target)) continue;
        const fs::path path = folder / name;
        std::error_code removal;
        if (remove_if_unlocked(path, removal) || removal) swept.push_back({path, removal});
    }
    return swept;
}

std::vector<SweptTemporary> remove_abandoned_temporaries(const fs::path& target) {
    return remove_abandoned_temporaries_in(target.parent_path(),
                                           [&](const fs::path& name) { return name == target.filename(); });
}

}  // namespace korvane
