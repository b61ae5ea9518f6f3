/*
 * Entries made in a temporary folder check how paths are classified and when two paths mean the
 * same file. Each test first creates its files and links, then compares a table of paths with the
 * expected answers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/file_queries.h"
#include "testkit/files.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

TEST(FileQueries, EntryKindWithAndWithoutFollowingLinks) {
    test::TempDir dir;
    const auto file = dir.path() / "game.sfc";
    test::write_file(file, "rom");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(file, dir.path() / "link");
    // Followed, this link leads to nothing and counts as absent; taken by itself it exists and is
    // `Other`, like any link.
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    struct Case {
        std::filesystem::path path;
        EntryKind followed;
        EntryKind itself;
    };
    const Case cases[] = {
        {file, EntryKind::RegularFile, EntryKind::RegularFile},
        {dir.path(), EntryKind::Other, EntryKind::Other},
        {dir.path() / "fifo", EntryKind::Other, EntryKind::Other},
        {dir.path() / "link", EntryKind::RegularFile, EntryKind::Other},
        {dir.path() / "dangling", EntryKind::Absent, EntryKind::Other},
        {dir.path() / "absent", EntryKind::Absent, EntryKind::Absent},
    };
    for (const auto& [path, followed, itself] : cases) {
        EXPECT_EQ(entry_kind(path, Links::Follow), followed) << path;
        EXPECT_EQ(entry_kind(path, Links::DoNotFollow), itself) << path;
    }
}

TEST(FileQueries, IdentitySameForEveryNameOfOneFile) {
    test::TempDir dir;
    const auto file = dir.path() / "game.sfc";
    test::write_file(file, "rom");
    // The same bytes under another name are still a different file, so identity cannot rest on
    // contents.
    test::write_file(dir.path() / "copy.sfc", "rom");
    std::filesystem::create_hard_link(file, dir.path() / "hard");
    std::filesystem::create_symlink(file, dir.path() / "link");
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    const auto identity = file_identity(file);
    // Without a value here, the absent paths below would compare equal to it.
    ASSERT_TRUE(identity.has_value());
    const std::pair<std::filesystem::path, bool> cases[] = {
        {dir.path() / "hard", true},      {dir.path() / "link", true},    {dir.path() / "copy.sfc", false},
        {dir.path() / "dangling", false}, {dir.path() / "absent", false}, {dir.path(), false},
    };
    // A path that leads nowhere gives an empty identity, which never equals the one held in
    // `identity`.
    for (const auto& [path, same] : cases) EXPECT_EQ(file_identity(path) == identity, same) << path;
    EXPECT_EQ(file_identity(dir.path() / "absent"), std::nullopt);
}

}  // namespace
}  // namespace korvane
