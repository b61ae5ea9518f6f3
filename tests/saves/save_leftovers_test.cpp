#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>

#include "saves/save_leftovers.h"
#include "saves/saves_folder_size.h"
#include "support/atomic_file.h"
#include "testkit/saves_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace test::saves;

// The names below folder, folders and links included, relative to it; links are not followed.
std::set<std::string> names_below(const fs::path& folder) {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        names.insert(it->path().lexically_relative(folder).string());
    }
    return names;
}

TEST(SaveLeftoverNames, OnlyTheProgramsOwnNames) {
    const std::string slot = std::string(md5) + "_slot3.state";
    struct Case {
        std::string name;
        bool copy;
        bool leftover;
    } cases[] = {
        {slot, true, false},
        {std::string(md5) + "_slot0.png", true, false},
        {std::string(md5) + "_slot-1.state", true, false},  // the Auto slot's copy
        {std::string(md5) + "_slot-2.state", false, false},
        {"Jeu (USA).state5.entry", true, false},
        {"Jeu (USA).state.auto", false, false},  // RetroArch's Auto slot, the player's
        {"Jeu.state.entry", false, false},
        {temporary_file_name(slot, "Ab12Cd"), false, true},
        {"." + slot + ".Ab12Cd", false, false},  // named alike by another tool
        {"." + slot + ".deleting", false, true},
        {temporary_file_name("Jeu (USA).state5.entry", "x9Y8z7"), false, true},
        {temporary_file_name("Jeu (USA).state.auto", "x9Y8z7"), false, false},
        {".Jeu.state1.entry.deleting", false, false},  // an entry state is never set aside
        {".hidden.state1", false, false},              // RetroArch's slot 1 of ".hidden.sfc"
        {temporary_file_name("Jeu.state1", "Ab12Cd"), false, false},
        {"abc_slot1.state", false, false},
        {std::string(md5) + "_slot.state", false, false},
        {std::string(md5) + "_slot1.srm", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_save_copy_name(c.name), c.copy) << c.name;
        EXPECT_EQ(is_save_leftover_name(c.name), c.leftover) << c.name;
    }
}

// What cut-short copies and deletes left: a start sweeps it, and the saves size never counts it.
TEST_F(SavesTest, LeftoversAreSweptAtStartAndNeverCounted) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto snes = states() / "snes";
    const std::string slot = std::string(md5) + "_slot";
    const std::string mebibyte(1 << 20, 'm');
    write_file(snes / (slot + "1.state"), mebibyte);
    const std::string being_written = temporary_file_name(slot + "2.state", "Zz99Yy");
    write_file(snes / temporary_file_name(slot + "1.state", "Ab12Cd"), mebibyte);  // a copy whose writer died
    write_file(snes / being_written, mebibyte);                                    // a copy being written
    write_file(snes / ("." + slot + "3.state.deleting"), mebibyte);                // its row stayed
    write_file(snes / ("." + slot + "3.png.deleting"), "shot");
    write_file(snes / ("." + slot + "4.state.deleting"), mebibyte);                      // its row went
    write_file(states() / temporary_file_name("Jeu.state3.entry", "Qw12Er"), mebibyte);  // an entry state, writer died
    write_file(states() / ".hidden.state1", mebibyte);  // RetroArch's, whatever it looks like
    const fs::path linked_copy = tmp.path() / "elsewhere" / temporary_file_name(slot + "5.state", "Ab12Cd");
    write_file(linked_copy, mebibyte);
    fs::create_directory_symlink(tmp.path() / "elsewhere", states() / "gba");
    add_row(game, 3, snes / (slot + "3.state"));
    const int writing = ::open((snes / being_written).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(writing, LOCK_EX), 0);

    EXPECT_EQ(app.call("get_saves_folder_size").json, "2.0");
    EXPECT_EQ(sweep_save_leftovers(app.db()), 5u);
    ::close(writing);
    EXPECT_EQ(names_below(states()),
              (std::set<std::string>{"snes", "snes/" + slot + "1.state", "snes/" + being_written,
                                     "snes/" + slot + "3.state", "snes/" + slot + "3.png", ".hidden.state1", "gba"}));
    EXPECT_TRUE(fs::exists(linked_copy));
    EXPECT_EQ(app.call("list_save_states", game_arg(game)).value().at(0)["file_size"], 1 << 20);
    EXPECT_EQ(app.call("get_saves_folder_size").json, "3.0");
    // Its writer gone, the last temporary goes too.
    EXPECT_EQ(sweep_save_leftovers(app.db()), 1u);
    EXPECT_FALSE(fs::exists(snes / being_written));
}

}  // namespace
}  // namespace korvane
