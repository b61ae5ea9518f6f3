#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/atomic_file.h"
#include "support/files.h"
#include "support/os_error.h"
#include "support/test_env.h"

namespace korvane {
namespace {

mode_t permission_bits(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ReplacesWholeKeepsTheModeAndLeavesNothingBehindOnFailure) {
    test::TempDir dir;
    const auto file = dir.path() / "a.json";
    const mode_t previous_umask = ::umask(022);
    ASSERT_TRUE(replace_file_atomically(file, "first"));
    ::umask(previous_umask);
    EXPECT_EQ(test::read_file(file), "first");
    EXPECT_EQ(permission_bits(file), 0644u);

    std::filesystem::permissions(file, std::filesystem::perms(0640));
    ASSERT_TRUE(replace_file_atomically(file, "second, longer"));
    EXPECT_EQ(test::read_file(file), "second, longer");
    EXPECT_EQ(permission_bits(file), 0640u);

    std::filesystem::create_directory(dir.path() / "folder");
    EXPECT_EQ(os_error_text(replace_file_atomically(dir.path() / "folder", "x").error()),
              "Is a directory (os error 21)");
    EXPECT_EQ(os_error_text(replace_file_atomically(dir.path() / "missing" / "b.json", "x").error()),
              "No such file or directory (os error 2)");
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
    test::write_file(dir.path() / ".copy.state.dead01", "torn");
    test::write_file(dir.path() / ".copy.state.live01", "in progress");
    const int live = ::open((dir.path() / ".copy.state.live01").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    test::write_file(dir.path() / ".other.state.dead02", "another target's");

    EXPECT_EQ(remove_abandoned_temporaries(copy).size(), 1u);
    ASSERT_TRUE(copy_file_atomically(source, copy));
    EXPECT_EQ(test::read_file(copy), "state bytes");
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{".copy.state.live01", ".other.state.dead02", "copy.state", "source.state"}));
    ::close(live);

    EXPECT_EQ(os_error_text(copy_file_atomically(dir.path() / "absent", copy).error()),
              "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(copy_file_atomically(dir.path(), copy).error()), "Is a directory (os error 21)");
    EXPECT_EQ(os_error_text(copy_file_atomically(source, dir.path() / "missing" / "copy").error()),
              "No such file or directory (os error 2)");
    EXPECT_EQ(test::read_file(copy), "state bytes");
}

TEST(AtomicFile, TemporaryNamesGiveTheFileTheyStandFor) {
    EXPECT_EQ(temporary_target_name(".Game (USA).sfc.Ab12Cd"), std::filesystem::path("Game (USA).sfc"));
    EXPECT_EQ(temporary_target_name("..hidden.x9Y8z7"), std::filesystem::path(".hidden"));
    for (const char* other : {"Game.sfc", ".Game.sfc", ".Game.sfc.Ab12C", ".Game.sfc.Ab12Cde", ".Game.sfc.Ab-2Cd",
                              "..Ab12Cd", ".Ab12Cd", "x.Game.sfc.Ab12Cd"}) {
        EXPECT_EQ(temporary_target_name(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace korvane
