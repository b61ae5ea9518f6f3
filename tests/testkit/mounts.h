#pragma once
// Mounts made from a test (the tests run as root): a tmpfs over a folder while alive, and a read-only folder
// made in a child process's private mount namespace.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvane::test {

// A tmpfs mounted over a folder while alive: a small disk that fills up, a drive that is unplugged and plugged
// back.
class TmpfsMount {
public:
    explicit TmpfsMount(std::filesystem::path where, const std::string& options = "size=4m");
    ~TmpfsMount() { unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Detached at once, as when a drive is pulled out; open files keep the old mount alive until closed.
    void unmount();
    // Writable no more, what it holds kept.
    void remount_read_only();

private:
    std::filesystem::path where_;
    std::string options_;
    bool mounted_ = false;
};

// The two ways a disk refuses a file, and the reason the system gives.
struct DiskRefusal {
    const char* disk;
    const char* reason;
};
inline constexpr DiskRefusal disk_refusals[] = {{"full", "No space left on device (os error 28)"},
                                                {"read-only", "Read-only file system (os error 30)"}};

// A small tmpfs over the folder, refusing files as told: filled up, or remounted read-only.
class RefusingDisk {
public:
    RefusingDisk(const std::filesystem::path& where, const DiskRefusal& refusal);

private:
    TmpfsMount mount_;
};

// A read-only folder made from outside, as a full or locked-down disk would be, so that nothing of it outlives
// the test: runs work in a child process where folder (which must exist) is a fresh tmpfs, filled by fill while
// it is writable and then remounted read-only; answers the text work answered. nullopt when this machine grants
// no mount namespace, in which case the caller skips.
std::optional<std::string> in_read_only_folder(const std::filesystem::path& folder, const std::function<void()>& fill,
                                               const std::function<std::string()>& work);

}  // namespace korvane::test
