#pragma once
// An owned POSIX file descriptor, closed when it goes out of scope.
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <utility>

namespace korvane {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; the error of the close itself, if any.
    std::expected<void, int> close() {
        const int result = ::close(std::exchange(fd_, -1));
        if (result != 0) return std::unexpected(errno);
        return {};
    }

private:
    int fd_;
};

}  // namespace korvane
