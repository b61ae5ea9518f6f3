/*
 * Makes disks that refuse writes or vanish. A TmpfsMount changes the test process's own view of
 * the folder and remembers whether it is mounted; a RefusingDisk owns one and spoils it at
 * construction. The read-only folder lives in a forked child instead, whose answer comes back
 * through a pipe and whose exit status says whether the mounts could be made.
 */
#include "testkit/mounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/file_descriptor.h"

namespace korvane::test {

RefusingDisk::RefusingDisk(const std::filesystem::path& where, const DiskRefusal& refusal) : mount_(where, "size=64k") {
    if (std::string_view(refusal.disk) == disk_refusals[0].disk) {
        // 1 MiB into 64 KiB: the write runs out of space and leaves the disk full, so the stream's
        // failure is expected and not checked.
        std::ofstream(where / "filler") << std::string(1 << 20, 'x');
    } else {
        mount_.remount_read_only();
    }
}

TmpfsMount::TmpfsMount(std::filesystem::path where, const std::string& options)
    : where_(std::move(where)), options_(options) {
    std::filesystem::create_directories(where_);
    if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        throw std::runtime_error("mount tmpfs " + where_.string() + ": " + std::strerror(errno));
    }
    mounted_ = true;
}

void TmpfsMount::unmount() {
    // The flag is cleared only on success, so a failed unmount is tried again by the destructor,
    // and a second call after a success does nothing.
    if (mounted_ && ::umount2(where_.c_str(), MNT_DETACH) == 0) mounted_ = false;
}

void TmpfsMount::remount_read_only() {
    if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options_.c_str()) != 0) {
        throw std::runtime_error("remount read-only " + where_.string() + ": " + std::strerror(errno));
    }
}

namespace {

// Tells a refused mount apart from success (0); any other status counts as a failed child.
constexpr int no_namespace_status = 3;

bool mount_read_only_tmpfs(const std::filesystem::path& folder, const std::function<void()>& fill) {
    // The order matters: the process first leaves the shared namespace, then makes its mounts
    // private, or the tmpfs could spread back to the machine's own mounts.
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount("korvane-test", folder.c_str(), "tmpfs", 0, nullptr) != 0) return false;
    // Between the two mounts: earlier, the files would land in the folder underneath; later, the
    // disk would refuse them.
    fill();
    return ::mount("korvane-test", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void write_all(int fd, const std::string& text) {
    // A write may take only part of the text, so the loop goes on from what was sent.
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t written = ::write(fd, text.data() + sent, text.size() - sent);
        if (written <= 0) return;
        sent += static_cast<std::size_t>(written);
    }
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

}  // namespace

std::optional<std::string> in_read_only_folder(const std::filesystem::path& folder, const std::function<void()>& fill,
                                               const std::function<std::string()>& work) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    FileDescriptor reader(ends[0]);
    FileDescriptor writer(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        (void)reader.close();
        // _exit skips the exit handlers and stream flushes the child inherited from the test
        // process.
        if (!mount_read_only_tmpfs(folder, fill)) ::_exit(no_namespace_status);
        write_all(writer.get(), work());
        ::_exit(0);
    }
    (void)writer.close();
    // Read before waiting: a text larger than the pipe holds would block the child while the
    // parent waited for it. The end is seen only because the parent has closed its own write end.
    std::string answer = read_all(reader.get());
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == no_namespace_status) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the child failed");
    return answer;
}

}  // namespace korvane::test
