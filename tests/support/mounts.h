#pragma once
// A tmpfs mounted over a folder while alive (the tests run as root): a small disk that fills up, a drive that
// is unplugged and plugged back.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvane::test {

class TmpfsMount {
public:
    explicit TmpfsMount(std::filesystem::path where, const std::string& options = "size=4m")
        : where_(std::move(where)) {
        std::filesystem::create_directories(where_);
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            throw std::runtime_error("mount tmpfs " + where_.string() + ": " + std::strerror(errno));
        }
        mounted_ = true;
    }
    ~TmpfsMount() { unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Detached at once, as when a drive is pulled out; open files keep the old mount alive until closed.
    void unmount() {
        if (mounted_ && ::umount2(where_.c_str(), MNT_DETACH) == 0) mounted_ = false;
    }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace korvane::test
