/*
 * Real files in a temporary folder check the atomic replace and copy functions, the clearing of
 * abandoned temporary files and the naming of those files. Besides the contents, the tests compare
 * permission bits, the text of system errors and the full folder listing, which shows any
 * temporary file left behind. `HeldOpens` watches a copy while it runs on another thread,
 * answering each open in the target folder. Two tests change the umask, which belongs to the whole
 * process, and put it back afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/atomic_file.h"
#include "testkit/files.h"
#include "support/os_error.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

// The mask drops the file type from st_mode and keeps the set-id and sticky bits along with the
// usual nine.
mode_t permission_bits(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Directory iteration has no fixed order, so the names are sorted by byte: expected lists must put
// dot names first and capitals before small letters.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ReplacesWholeKeepsTheModeAndLeavesNothingBehindOnFailure) {
    test::TempDir dir;
    const auto file = dir.path() / "a.json";
    // A fixed umask makes the expected mode independent of the environment: 0666 without the bits
    // of 022 is 0644.
    const mode_t previous_umask = ::umask(022);
    ASSERT_TRUE(replace_file_atomically(file, "first"));
    ::umask(previous_umask);
    EXPECT_EQ(test::read_file(file), "first");
    EXPECT_EQ(permission_bits(file), 0644u);

    // 0640 is not what a new file would get, so finding it after the second write shows that the
    // mode was carried over from the replaced file.
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    ASSERT_TRUE(replace_file_atomically(file, "second, longer"));
    EXPECT_EQ(test::read_file(file), "second, longer");
    EXPECT_EQ(permission_bits(file), 0640u);

    std::filesystem::create_directory(dir.path() / "folder");
    EXPECT_EQ(os_error_text(replace_file_atomically(dir.path() / "folder", "x").error()),
              "Is a directory (os error 21)");
    EXPECT_EQ(os_error_text(replace_file_atomically(dir.path() / "missing" / "b.json", "x").error()),
              "No such file or directory (os error 2)");
    // Neither failed replacement may leave a temporary file beside its target, nor, as the next
    // line checks, inside the folder that was the target.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a.json", "folder"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
}

TEST(AtomicFile, CopiesThroughATemporaryFileAndClearsAbandonedOnes) {
    test::TempDir dir;
    const auto source = dir.path() / "source.state";
    const auto copy = dir.path() / "copy.state";
    test::write_file(source, "state bytes");
    test::write_file(copy, "previous");
    // What a writer killed before its rename leaves, and a live writer's file (it holds its lock).
    const std::string dead = temporary_file_name("copy.state", "dead01");
    const std::string live_name = temporary_file_name("copy.state", "live01");
    const std::string other = temporary_file_name("other.state", "dead02");
    test::write_file(dir.path() / dead, "torn");
    test::write_file(dir.path() / live_name, "in progress");
    const int live = ::open((dir.path() / live_name).c_str(), O_RDONLY);
    // The lock belongs to this open descriptor and conflicts with one taken through another open,
    // even in the same process. `live` must therefore stay open until the clearing and the copy
    // are done.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    test::write_file(dir.path() / other, "another target's");
    // A person's or another tool's names, and a link under our name, are never taken for ours.
    test::write_file(dir.path() / ".copy.state.backup", "the user's");
    test::write_file(dir.path() / ".copy.state.Xy12Zw", "another tool's copy");
    const std::string linked = temporary_file_name("copy.state", "link01");
    // The link has a valid temporary name but leads to the user's backup. Both the link and the
    // backup must survive.
    std::filesystem::create_symlink(dir.path() / ".copy.state.backup", dir.path() / linked);

    // Only `dead` qualifies: `live_name` is locked, `other` stands for another target, `linked` is
    // a link and the remaining names do not have our form.
    EXPECT_EQ(remove_abandoned_temporaries(copy).size(), 1u);
    ASSERT_TRUE(copy_file_atomically(source, copy));
    EXPECT_EQ(test::read_file(copy), "state bytes");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{".copy.state.Xy12Zw", ".copy.state.backup", linked,
                                                                    live_name, other, "copy.state", "source.state"}));
    EXPECT_EQ(test::read_file(dir.path() / ".copy.state.backup"), "the user's");
    ::close(live);

    EXPECT_EQ(os_error_text(copy_file_atomically(dir.path() / "absent", copy).error()),
              "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(copy_file_atomically(dir.path(), copy).error()), "Is a directory (os error 21)");
    EXPECT_EQ(os_error_text(copy_file_atomically(source, dir.path() / "missing" / "copy").error()),
              "No such file or directory (os error 2)");
    // The failed copies above, two of them aimed at this very file, must leave the earlier
    // contents in place.
    EXPECT_EQ(test::read_file(copy), "state bytes");
}

// Every file opened in a folder, held at its open until answered (fanotify), so its permission bits at creation
// can be read.
class HeldOpens {
public:
    // Permission events need the FAN_CLASS_CONTENT class, and FAN_EVENT_ON_CHILD extends the mark
    // to the files directly in the folder. Without the privilege fanotify_init answers -1, and
    // `marked_` stays false.
    explicit HeldOpens(const std::filesystem::path& folder)
        : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY)) {
        marked_ = fd_ >= 0 &&
                  ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) == 0;
    }
    // Closing the last descriptor of the group also lets go any open still waiting for an answer.
    ~HeldOpens() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    HeldOpens(const HeldOpens&) = delete;
    HeldOpens& operator=(const HeldOpens&) = delete;
    bool marked() const { return marked_; }

    // Lets each open go on once its file's bits are read, until `finished` is ready; answers the bits read.
    std::vector<mode_t> answer_until(std::future<FileResult>& finished) {
        // The copy has to run on another thread, since its opens block until this loop answers
        // them. The 50 ms limit on the poll lets the loop look at `finished` again when no further
        // open arrives.
        std::vector<mode_t> modes;
        while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 50) > 0) answer_pending(modes);
        }
        return modes;
    }

private:
    void answer_pending(std::vector<mode_t>& modes) {
        // One read can bring several events, and the buffer is aligned because they are read in
        // place as structs.
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t length = ::read(fd_, buffer, sizeof buffer);  // FAN_EVENT_NEXT counts it down
        for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
             length > 0 && FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
            struct stat info {};
            // The opener is still held here, so these are the bits before it can go on. If fstat
            // fails the event is still answered, or the copy would hang.
            if (::fstat(event->fd, &info) == 0) modes.push_back(info.st_mode & 07777);
            // The descriptor number tells the kernel which event is being answered, so it is
            // closed only after the write.
            const fanotify_response allow{event->fd, FAN_ALLOW};
            (void)::write(fd_, &allow, sizeof allow);
            ::close(event->fd);
        }
    }

    int fd_;
    bool marked_ = false;
};

// The source's bits must win over both the replaced copy and the umask: 0640 under 077 still ends
// as 0640, not 0600. No file opened on the way may have a bit the source lacks. For a source of
// 0751, an open of a 0666 file would leave 0026 after the mask and fail.
TEST(AtomicFile, ACopyHasTheSourcesPermissionBitsAndNeverWiderOnTheWay) {
    test::TempDir dir;
    const auto source = dir.path() / "source" / "game.state";
    const auto copy = dir.path() / "copies" / "game.state";
    test::write_file(source, "state bytes");
    std::filesystem::create_directories(copy.parent_path());
    struct Case {
        mode_t source;
        std::optional<mode_t> replaced;  // the bits of a copy already there
        mode_t umask;
    } cases[] = {{0600, std::nullopt, 0}, {0444, std::nullopt, 022}, {0751, 0666, 0}, {0640, 0600, 077}};
    for (const auto& c : cases) {
        // Each case starts without the copy made by the one before, so only `replaced` decides
        // what is there.
        std::filesystem::remove(copy);
        if (c.replaced) {
            test::write_file(copy, "previous");
            std::filesystem::permissions(copy, std::filesystem::perms(*c.replaced));
        }
        std::filesystem::permissions(source, std::filesystem::perms(c.source));
        std::vector<mode_t> modes;
        FileResult copied;
        {
            HeldOpens opens(copy.parent_path());  // closed before this test opens a file there itself
            // The skip comes before the umask is changed, so there is nothing to restore.
            if (!opens.marked()) GTEST_SKIP() << "fanotify is not granted here";
            const mode_t previous_umask = ::umask(c.umask);
            auto copying = std::async(std::launch::async, [&] { return copy_file_atomically(source, copy); });
            modes = opens.answer_until(copying);
            ::umask(previous_umask);
            copied = copying.get();
        }
        ASSERT_TRUE(copied);
        EXPECT_EQ(test::read_file(copy), "state bytes");
        EXPECT_EQ(permission_bits(copy), c.source) << std::oct << c.source;
        // With no opens recorded the loop below would pass without checking anything.
        ASSERT_FALSE(modes.empty());
        for (const mode_t mode : modes) EXPECT_EQ(mode & ~c.source, 0u) << std::oct << mode << " for " << c.source;
    }
}

TEST(AtomicFile, ACopyOfWhatIsNotARegularFileIsRefusedWithoutWaiting) {
    test::TempDir dir;
    const auto copy = dir.path() / "copy.bin";
    test::write_file(copy, "previous");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would wait forever
    // /dev/zero opens at once but never reaches an end, so a copy that merely avoided blocking at
    // the open would still run forever.
    for (const auto& source : {dir.path() / "fifo", std::filesystem::path("/dev/zero")}) {
        EXPECT_EQ(os_error_text(copy_file_atomically(source, copy).error()), "Invalid argument (os error 22)")
            << source;
    }
    EXPECT_EQ(test::read_file(copy), "previous");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"copy.bin", "fifo"}));
}

// `temporary_target_name` undoes `temporary_file_name` and answers nothing for other names. A
// leading dot and a six-character ending are not enough, as ".Game.sfc.Ab12Cd" shows. A "-" within
// the last six characters, an empty target or one character more or less also rules a name out.
TEST(AtomicFile, TemporaryNamesGiveTheFileTheyStandFor) {
    for (const char* target : {"Game (USA).sfc", ".hidden", "a"}) {
        EXPECT_EQ(temporary_target_name(temporary_file_name(target, "Ab12Cd")), std::filesystem::path(target));
    }
    const std::string ours = temporary_file_name("Game.sfc", "Ab12Cd");
    // Names of the same shape that a person or another tool gives (a backup, rsync's copy in progress), and ours
    // cut or changed.
    for (const std::string& other :
         {std::string("Game.sfc"), std::string(".Game.sfc"), std::string(".Tetris (Europe).gb.backup"),
          std::string(".Game.sfc.Ab12Cd"), ours.substr(1), ours.substr(0, ours.size() - 1), ours + "e",
          ours.substr(0, ours.size() - 6) + "Ab-2Cd", temporary_file_name("", "Ab12Cd"), "x" + ours}) {
        EXPECT_EQ(temporary_target_name(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace korvane
