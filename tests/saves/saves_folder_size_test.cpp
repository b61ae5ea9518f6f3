/*
 * Checks the folder-size command through the application and the conversion from bytes to
 * mebibytes on its own. The test fills the saves and states folders, plants symbolic links beside
 * the real files, and expects the links to add nothing.
 */
#include <gtest/gtest.h>

#include "saves/saves_folder_size.h"
#include "testkit/saves_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace test::saves;
using test::TestApp;

TEST_F(SavesTest, SavesFolderSize) {
    EXPECT_EQ(app.call("get_saves_folder_size").json, "0.0");
    struct Case {
        std::uint64_t bytes;
        double mebibytes;
    } cases[] = {{1048576, 1.0}, {5242, 0.0}, {5243, 0.01}, {0, 0.0}, {1572864, 1.5}, {10 * 1048576 + 5243, 10.01}};
    // Two decimals put the border at 5242.88 bytes: 5242 is 0.004999 and rounds down to 0.0, while
    // 5243 is 0.0050001 and rounds up to 0.01.
    for (const auto& c : cases) EXPECT_EQ(mebibytes_two_decimals(c.bytes), c.mebibytes) << c.bytes;

    const auto data = app.home().data_dir();
    write_file(data / "saves" / "game.srm", std::string(524288, 's'));
    write_file(data / "states" / "snes" / "abc_slot0.state", std::string(262144, 'a'));
    write_file(data / "states" / "deep" / "er" / "x.state", std::string(262144, 'b'));
    write_file(data / "db" / "other", std::string(1048576, 'o'));  // outside both folders
    fs::create_directory_symlink(data / "states", data / "states" / "snes" / "loop");
    fs::create_symlink(data / "missing", data / "saves" / "dangling");
    write_file(tmp.path() / "elsewhere" / "big", std::string(3 * 1048576, 'e'));
    fs::create_directory_symlink(tmp.path() / "elsewhere", data / "saves" / "linked");
    fs::create_symlink(tmp.path() / "elsewhere" / "big", data / "states" / "snes" / "big.state");
    // 524288 + 262144 + 262144 makes 1048576 bytes, exactly 1.0; the 3 MiB file reached through
    // links stays out.
    EXPECT_EQ(app.call("get_saves_folder_size").json, "1.0");
    EXPECT_EQ(directory_size_bytes(data / "absent"), 0u);
}

}  // namespace
}  // namespace korvane
