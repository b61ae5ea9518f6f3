#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "testkit/database_lock.h"
#include "testkit/files.h"
#include "testkit/mounts.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"
#include "consoles/console_recognition.h"
#include "app/lib.h"
#include "scanning/watcher.h"
#include "scanning/watcher_files.h"
#include "support/set_aside_file.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

TEST(RomFiles, ReportedExtensions) {
    const std::pair<const char*, bool> cases[] = {
        {"a.sfc", true},   {"A.SFC", true},       {"a.wbfs", true}, {"a.rvz", true},  {"a.pbp", true},
        {"a.cso", true},   {"a.cue", true},       {"a.Iso", true},  {"a.fig", false}, {"a.agb", false},
        {"a.txt", false},  {"README", false},     {".sfc", false},  {"a.", false},    {"a.\xFFsfc", false},
        {"Été.SMC", true}, {"a.\u0130SO", false},
    };
    for (const auto& [name, reported] : cases) EXPECT_EQ(is_rom_file(fs::path("/roms") / name), reported) << name;
}

class WatcherTest : public ::testing::Test {
protected:
    // Watching follows the setting; the command answers once the folders are watched.
    void watch(const std::string& roms_folder) {
        set_folders(roms_folder);
        const auto started = app.call("start_roms_watcher");
        ASSERT_EQ(started.json, "null") << started.error();
    }
    // As a previous run left it: nothing watches yet.
    void store_before_start(const std::string& roms_folder) {
        app.exec("UPDATE settings SET value = '" + roms_folder + "' WHERE key = 'roms_folder'");  // no quote in it
    }
    void set_folders(const std::string& roms_folder) {
        ASSERT_TRUE(app.call("update_setting", ordered_json{{"key", "roms_folder"}, {"value", roms_folder}}.dump()).ok);
    }
    // Waits until the captured log holds at least count lines containing fragment.
    bool wait_for_lines(const std::string& fragment, std::size_t count,
                        std::chrono::seconds limit = std::chrono::seconds(15)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto lines = logs.lines();
            const auto seen = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(fragment) != std::string::npos;
            });
            if (static_cast<std::size_t>(seen) >= count) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    // Waits for the count of "roms_detected" events to reach n, then for a quiet spell with no more.
    std::vector<ordered_json> detected(std::size_t n, std::chrono::milliseconds settle = 2500ms) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (events().size() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(settle);
        return events();
    }
    std::vector<ordered_json> events() {
        std::vector<ordered_json> out;
        for (const auto& event : app.events().named("roms_detected")) out.push_back(ordered_json::parse(event.payload));
        return out;
    }
    static ordered_json payload(const std::vector<fs::path>& paths) {
        std::vector<std::string> texts;
        for (const auto& path : paths) texts.push_back(path.string());
        return ordered_json{{"count", texts.size()}, {"paths", texts}};
    }

    test::TempDir dir;
    fs::path roms = dir.path() / "roms";
    test::LogCapture logs;
    test::TestApp app;
};

TEST_F(WatcherTest, BurstGivesOneEventWithEachPathOnceInFirstSeenOrder) {
    fs::create_directories(roms);
    watch(roms.string());
    EXPECT_EQ(app.call("start_roms_watcher").json, "null");  // the same folder: no second watcher
    std::vector<fs::path> expected;
    for (int i = 0; i < 50; ++i) {
        const fs::path file = roms / fmt::format("game {:02}.{}", 49 - i, i % 2 ? "SFC" : "gba");
        test::write_file(file, "x");
        expected.push_back(file);
    }
    test::write_file(roms / "game 49.gba", "written again");
    test::write_file(roms / "notes.txt", "n");
    test::write_file(roms / "old.fig", "f");

    const auto seen = detected(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dump(), payload(expected).dump());
    EXPECT_TRUE(app.events().named("roms_detected")[0].payload.starts_with(R"({"count":50,"paths":[)"));
    EXPECT_TRUE(logs.contains("korvane_lib::watcher|info|50 nouveau(x) ROM(s) détecté(s), déclenchement scan"));

    // Written again after the event: reported again; a removal reports nothing.
    test::write_file(roms / "game 49.gba", "third time");
    fs::remove(roms / "game 48.SFC");
    const auto later = detected(2);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].dump(), payload({roms / "game 49.gba"}).dump());
}

// What the watcher reports is in the library before the page is told, whatever screen the page shows (none here).
TEST_F(WatcherTest, ReportsAreRecordedBeforeThePageIsTold) {
    fs::create_directories(roms);
    watch(roms.string());
    std::atomic<bool> told = false, recorded_when_told = false;
    app.events().on_emit([&](const test::RecordedEvent& event) {
        if (event.name != "roms_detected") return;
        recorded_when_told =
            test::table_rows(app.db(), "SELECT name, console_id FROM games") == std::vector<std::string>{"Nouveau|gba"};
        told = true;
    });
    test::write_file(roms / "GBA" / "Nouveau (France).gba", "new game");
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    // The event is listed before its hook has run on the watcher's thread.
    ASSERT_TRUE(test::wait_until([&] { return told.load(); }));
    EXPECT_TRUE(recorded_when_told);
    app.events().on_emit(nullptr);
}

// A rename the watcher saw, with both names, keeps the row of the file or of every file of a folder, whatever the
// fingerprint recorded (here stale: the files were patched while nothing watched them). A file renamed over a
// recorded one is that one file: their rows are joined. A file patched while watched takes its new fingerprint.
TEST_F(WatcherTest, ARenameItSawKeepsTheRowsWhateverTheirFingerprints) {
    test::write_file(roms / "Alpha.sfc", "alpha");
    test::write_file(roms / "Hack.sfc", "version 1");
    test::write_file(roms / "Sega" / "Sonic.md", "sonic");
    test::write_file(roms / "Beta.gba", "beta");
    test::write_file(roms / "Gamma.gba", "gamma");
    ASSERT_EQ(app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump()).value()["newly_added"], 5);
    app.exec("UPDATE games SET is_favorite = 1, play_count = id");
    const auto id_of = [&](const std::string& name) {
        return test::table_rows(app.db(), "SELECT id FROM games WHERE name = '" + name + "'").at(0);
    };
    const std::string alpha = id_of("Alpha"), hack = id_of("Hack"), sonic = id_of("Sonic"), beta = id_of("Beta"),
                      gamma = id_of("Gamma");
    test::write_file(roms / "Alpha.sfc", "alpha patched");
    test::write_file(roms / "Sega" / "Sonic.md", "sonic patched");
    watch(roms.string());

    test::write_file(roms / "Hack.sfc", "version 2");
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    EXPECT_EQ(test::table_rows(app.db(), "SELECT file_hash FROM games WHERE id = " + hack),
              std::vector<std::string>{test::md5_hex("version 2")});
    fs::rename(roms / "Alpha.sfc", roms / "Alpha v2.sfc");
    fs::rename(roms / "Hack.sfc", roms / "Hack v2.sfc");
    fs::rename(roms / "Sega", roms / "Sega Classics");
    fs::rename(roms / "Beta.gba", roms / "Gamma.gba");
    ASSERT_EQ(detected(2).size(), 2u);

    const auto kept = std::min(std::stoll(beta), std::stoll(gamma));
    EXPECT_EQ(
        test::table_rows(app.db(), "SELECT id, name, file_path, is_favorite, play_count FROM games ORDER BY name"),
        (std::vector<std::string>{
            alpha + "|Alpha v2|" + (roms / "Alpha v2.sfc").string() + "|1|" + alpha,
            fmt::format("{}|Gamma|{}|1|{}", kept, (roms / "Gamma.gba").string(), std::stoll(beta) + std::stoll(gamma)),
            hack + "|Hack v2|" + (roms / "Hack v2.sfc").string() + "|1|" + hack,
            sonic + "|Sonic|" + (roms / "Sega Classics" / "Sonic.md").string() + "|1|" + sonic,
        }));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT file_hash FROM games WHERE id = " + std::to_string(kept)),
              std::vector<std::string>{test::md5_hex("beta")});
}

// The game folder changed in the settings: watching follows it at once, so a game copied into the old folder is
// neither reported, copied into the new folder as a drop would be, nor recorded.
TEST_F(WatcherTest, AGameInAFolderNoLongerOfTheSettingIsNeitherCopiedNorRecorded) {
    const fs::path other = dir.path() / "other";
    fs::create_directories(roms);
    fs::create_directories(other);
    watch(roms.string());
    set_folders(other.string());
    test::write_file(roms / "Old place.sfc", "old");
    test::write_file(other / "New place.sfc", "new");
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    EXPECT_EQ(events()[0].dump(), payload({other / "New place.sfc"}).dump());
    EXPECT_EQ(test::table_rows(app.db(), "SELECT name FROM games"), std::vector<std::string>{"New place"});
    EXPECT_FALSE(fs::exists(other / "SNES"));
}

TEST_F(WatcherTest, SlowCopyIsReportedOnceAfterItIsClosed) {
    fs::create_directories(roms);
    watch(roms.string());
    {
        std::ofstream slow(roms / "slow.iso", std::ios::binary);
        for (int piece = 0; piece < 10; ++piece) {
            slow << std::string(4096, 'p') << std::flush;
            std::this_thread::sleep_for(300ms);
        }
        EXPECT_TRUE(events().empty());
    }
    const auto seen = detected(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dump(), payload({roms / "slow.iso"}).dump());
}

TEST_F(WatcherTest, NewSubFoldersAndFilesMovedInAreSeen) {
    fs::create_directories(roms);
    test::write_file(dir.path() / "outside" / "moved.nes", "m");
    test::write_file(dir.path() / "outside-tree" / "inner" / "deep.gb", "d");
    watch(roms.string());

    fs::create_directories(roms / "new" / "sub");
    std::this_thread::sleep_for(100ms);
    test::write_file(roms / "new" / "sub" / "a.md", "a");
    fs::rename(dir.path() / "outside" / "moved.nes", roms / "new" / "moved.nes");
    fs::rename(dir.path() / "outside-tree", roms / "tree");
    const auto seen = detected(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dump(),
              payload({roms / "new" / "sub" / "a.md", roms / "new" / "moved.nes", roms / "tree" / "inner" / "deep.gb"})
                  .dump());

    // Files written inside the moved-in tree are seen too.
    test::write_file(roms / "tree" / "inner" / "later.gbc", "l");
    EXPECT_EQ(detected(2).back().dump(), payload({roms / "tree" / "inner" / "later.gbc"}).dump());

    // A folder renamed inside the tree is seen under its new name, its files reported there; one moved out is
    // watched no more.
    fs::rename(roms / "tree", roms / "renamed");
    fs::rename(roms / "new", dir.path() / "moved-out");
    std::this_thread::sleep_for(200ms);
    test::write_file(roms / "renamed" / "inner" / "again.gb", "g");
    test::write_file(dir.path() / "moved-out" / "sub" / "gone.gb", "g");
    const auto last = detected(3);
    ASSERT_EQ(last.size(), 3u);
    const fs::path inner = roms / "renamed" / "inner";
    auto paths = last.back()["paths"].get<std::vector<std::string>>();
    std::sort(paths.begin(), paths.end());  // the renamed folder's files come in listing order
    EXPECT_EQ(paths, (std::vector<std::string>{inner / "again.gb", inner / "deep.gb", inner / "later.gbc"}));
}

TEST_F(WatcherTest, LinksMadeInAFolderAreReportedLikeFilesMovedIn) {
    fs::create_directories(roms);
    test::write_file(dir.path() / "library" / "hard.sfc", "h");
    test::write_file(dir.path() / "library" / "soft.gba", "s");
    fs::create_directories(dir.path() / "library" / "folder.iso");
    watch(roms.string());
    fs::create_hard_link(dir.path() / "library" / "hard.sfc", roms / "hard.sfc");
    fs::create_symlink(dir.path() / "library" / "soft.gba", roms / "soft.gba");
    fs::create_symlink(dir.path() / "library" / "folder.iso", roms / "folder.iso");  // a folder, not a game file
    const auto seen = detected(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dump(), payload({roms / "hard.sfc", roms / "soft.gba"}).dump());
}

TEST_F(WatcherTest, ALinkToAFolderOfGamesIsReportedWithItsGamesAndWatchedThrough) {
    fs::create_directories(roms);
    const fs::path set = dir.path() / "library" / "Sega set";
    test::write_file(set / "Sonic.md", "s");
    test::write_file(set / "extra" / "Columns.gen", "c");
    test::write_file(set / "notes.txt", "n");
    watch(roms.string());
    fs::create_directory_symlink(set, roms / "Sega");
    fs::create_directory_symlink(roms, roms / "loop");  // back to the watched folder: nothing new
    const auto seen = detected(1);
    ASSERT_EQ(seen.size(), 1u);
    auto paths = seen[0]["paths"].get<std::vector<std::string>>();
    std::sort(paths.begin(), paths.end());  // the linked folder's files come in listing order
    EXPECT_EQ(paths, (std::vector<std::string>{roms / "Sega" / "Sonic.md", roms / "Sega" / "extra" / "Columns.gen"}));

    // Games added to the linked folder are seen through the link; once the link is gone, they are not.
    test::write_file(set / "extra" / "Later.smd", "l");
    ASSERT_EQ(detected(2).size(), 2u);
    EXPECT_EQ(events()[1].dump(), payload({roms / "Sega" / "extra" / "Later.smd"}).dump());
    fs::remove(roms / "Sega");
    std::this_thread::sleep_for(200ms);
    test::write_file(set / "Gone.md", "g");
    test::write_file(roms / "Here.md", "h");
    ASSERT_EQ(detected(3).size(), 3u);
    EXPECT_EQ(events()[2].dump(), payload({roms / "Here.md"}).dump());
}

TEST_F(WatcherTest, AMissingFolderIsSkippedWithAWarningWhileTheOthersAreWatched) {
    const fs::path present = dir.path() / "present", unplugged = dir.path() / "unplugged";
    fs::create_directories(present);
    watch(ordered_json::array({unplugged.string(), present.string()}).dump());
    EXPECT_TRUE(
        logs.contains("korvane_lib::watcher|warning|Dossier ROMs introuvable, surveillé dès qu'il apparaîtra : " +
                      unplugged.string()));
    test::write_file(present / "a.sfc", "a");
    const auto seen = detected(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dump(), payload({present / "a.sfc"}).dump());

    // Once the drive is back, it is watched too.
    fs::create_directories(unplugged);
    ASSERT_TRUE(wait_for_lines("korvane_lib::watcher|info|Watcher actif sur : " + unplugged.string(), 1));
    test::write_file(unplugged / "b.sfc", "b");
    EXPECT_EQ(detected(2).back().dump(), payload({unplugged / "b.sfc"}).dump());

    const fs::path gone = dir.path() / "gone";
    const std::string both_gone = ordered_json::array({gone.string(), gone.string() + "2"}).dump();
    ASSERT_TRUE(app.call("update_setting", ordered_json{{"key", "roms_folder"}, {"value", both_gone}}.dump()).ok);
    EXPECT_EQ(app.call("start_roms_watcher").error(),
              "Dossier ROMs introuvable : " + gone.string() + ", " + gone.string() + "2");
}

TEST_F(WatcherTest, OtherFoldersReplaceTheRunningWatcherAndStartsAreChecked) {
    const fs::path first = dir.path() / "first", second = dir.path() / "second", third = dir.path() / "third";
    for (const auto& folder : {first, second, third}) fs::create_directories(folder);
    watch(first.string());
    watch(ordered_json::array({second.string(), third.string()}).dump());
    test::write_file(first / "old.sfc", "o");
    test::write_file(second / "b.sfc", "b");
    test::write_file(third / "c.sfc", "c");
    const auto seen = detected(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dump(), payload({second / "b.sfc", third / "c.sfc"}).dump());

    struct Case {
        std::string roms_folder;
        std::string rejection;
    } cases[] = {
        {"", "Dossier ROMs non configuré"},
        {"[]", "Dossier ROMs non configuré"},
        {(dir.path() / "absent").string(), "Dossier ROMs introuvable : " + (dir.path() / "absent").string()},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(
            app.call("update_setting", ordered_json{{"key", "roms_folder"}, {"value", c.roms_folder}}.dump()).ok);
        EXPECT_EQ(app.call("start_roms_watcher").error(), c.rejection);
    }
    app.db().conn().poison();
    EXPECT_EQ(app.call("start_roms_watcher").error(), test::poisoned_lock_error("Lock DB: "));
}

TEST_F(WatcherTest, AFolderThatGoesAwayIsWatchedAgainOnceItIsBack) {
    fs::create_directories(roms);
    watch(roms.string());
    const std::string lost =
        "korvane_lib::watcher|warning|Dossier ROMs disparu, surveillé à nouveau à son retour : " + roms.string();
    const std::string active = "korvane_lib::watcher|info|Watcher actif sur : " + roms.string();
    fs::remove_all(roms);
    ASSERT_TRUE(wait_for_lines(lost, 1));
    EXPECT_EQ(app.call("start_roms_watcher").error(), "Dossier ROMs introuvable : " + roms.string());

    fs::create_directories(roms);
    ASSERT_TRUE(wait_for_lines(active, 2));
    test::write_file(roms / "back.sfc", "b");
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    EXPECT_EQ(events()[0].dump(), payload({roms / "back.sfc"}).dump());

    // A drive mounted on the folder is watched in its place; unplugged, the folder under it is watched again.
    {
        test::TmpfsMount drive(roms);
        ASSERT_TRUE(wait_for_lines(active, 3));
        test::write_file(roms / "on the drive.gba", "d");
        ASSERT_EQ(detected(2, 0ms).size(), 2u);
        EXPECT_EQ(events()[1].dump(), payload({roms / "on the drive.gba"}).dump());
        drive.unmount();
        ASSERT_TRUE(wait_for_lines(lost, 2));
        ASSERT_TRUE(wait_for_lines(active, 4));
    }
    EXPECT_TRUE(fs::exists(roms / "back.sfc"));
    test::write_file(roms / "under.nes", "u");
    ASSERT_EQ(detected(3, 0ms).size(), 3u);
    EXPECT_EQ(events()[2].dump(), payload({roms / "under.nes"}).dump());
    EXPECT_EQ(app.call("start_roms_watcher").json, "null");  // the same watcher goes on
}

// A folder bound over another while alive, as a drive mounted there.
class BindMount {
public:
    BindMount(const fs::path& what, const fs::path& where) : where_(where) {
        mounted_ = ::mount(what.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

// A folder of the setting that appears after the start, and a drive mounted on a folder inside a watched one, are
// walked once they appear: the games they already hold are reported and recorded, then those written later.
TEST_F(WatcherTest, FoldersAndDrivesThatAppearLaterAreWalkedAndTheirGamesReported) {
    const fs::path later = dir.path() / "later", stick = dir.path() / "stick";
    fs::create_directories(roms / "drive");
    watch(ordered_json::array({roms.string(), later.string()}).dump());
    test::write_file(dir.path() / "made" / "Early.gba", "early");
    fs::rename(dir.path() / "made", later);  // appears with its game
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    EXPECT_EQ(events()[0].dump(), payload({later / "Early.gba"}).dump());

    test::TmpfsMount drive(stick);
    test::write_file(stick / "On stick.gb", "stick");
    BindMount mounted(stick, roms / "drive");
    ASSERT_TRUE(mounted.mounted());
    ASSERT_EQ(detected(2, 0ms).size(), 2u);
    EXPECT_EQ(events()[1].dump(), payload({roms / "drive" / "On stick.gb"}).dump());
    test::write_file(roms / "drive" / "Later.gb", "later");
    ASSERT_EQ(detected(3, 0ms).size(), 3u);
    EXPECT_EQ(events()[2].dump(), payload({roms / "drive" / "Later.gb"}).dump());
    EXPECT_EQ(test::table_rows(app.db(), "SELECT name FROM games ORDER BY name"),
              (std::vector<std::string>{"Early", "Later", "On stick"}));
}

TEST_F(WatcherTest, AFolderWatchedAgainReportsTheFilesAddedWhileItWasNot) {
    test::write_file(roms / "GB" / "Kept.gb", "k");
    watch(roms.string());
    const std::string lost =
        "korvane_lib::watcher|warning|Dossier ROMs disparu, surveillé à nouveau à son retour : " + roms.string();

    // Moved away and back: the game added meanwhile is reported, the one that stayed is not.
    const fs::path away = dir.path() / "away";
    fs::rename(roms, away);
    ASSERT_TRUE(wait_for_lines(lost, 1));
    test::write_file(away / "GB" / "Added.gb", "a");
    fs::rename(away, roms);
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    EXPECT_EQ(events()[0].dump(), payload({roms / "GB" / "Added.gb"}).dump());

    // Removed, then made again with a game at once, before it is watched again: that game is reported.
    fs::remove_all(roms);
    ASSERT_TRUE(wait_for_lines(lost, 2));
    test::write_file(roms / "New" / "Fresh.gba", "f");
    ASSERT_EQ(detected(2, 0ms).size(), 2u);
    EXPECT_EQ(events()[1].dump(), payload({roms / "New" / "Fresh.gba"}).dump());
}

// What the program does at its end: the watcher stops, whatever it has not recorded yet.
void stop_watching(ScanState& state) {
    std::lock_guard lock(state.watcher.mutex);
    state.watcher.watcher.reset();
}

// The first watch begins from what the folders hold. Once watching stopped, what arrived or changed meanwhile and
// that the library does not record is reported when watching begins again (a copy keeping its dates, a report
// lost when the program ended before it was recorded); a game removed from the library and left untouched stays
// removed, and what the library records is not reported again.
TEST_F(WatcherTest, WatchingBeginsWithWhatChangedWhileNothingWatched) {
    test::write_file(roms / "Kept.gb", "kept");
    set_folders(roms.string());
    const auto mark = recorded_until_path().value();
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(mark); }));
    test::write_file(roms / "Removed.gb", "removed");
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    const auto removed_id = test::table_rows(app.db(), "SELECT id FROM games WHERE name = 'Removed'").at(0);
    ASSERT_TRUE(
        app.call("delete_game", ordered_json{{"gameId", std::stoll(removed_id)}, {"deleteFile", false}}.dump()).ok);
    const auto removed_changed = change_time(roms / "Removed.gb").value();
    ASSERT_TRUE(test::wait_until([&] { return read_recorded_until() > removed_changed; }));
    {
        // A report the program could not record before it ended: the library locked, then the program gone.
        test::DatabaseWriteLock locked(test::library_file(app.home().data_dir()));
        test::write_file(roms / "Lost.nes", "lost");
        ASSERT_TRUE(wait_for_lines("Bibliothèque verrouillée par un autre programme", 1, 60s));
        stop_watching(*app.state().scan);
    }
    // While nothing watches.
    test::write_file(roms / "GBA" / "Added.gba", "added");
    test::write_file(roms / "Dated.sfc", "dated");  // copied with its dates kept
    fs::last_write_time(roms / "Dated.sfc", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    const std::size_t before = events().size();
    watch(roms.string());
    ASSERT_TRUE(test::wait_until([&] { return events().size() > before; }, 15s));
    auto paths = events().back()["paths"].get<std::vector<std::string>>();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{roms / "Dated.sfc", roms / "GBA" / "Added.gba", roms / "Lost.nes"}));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT name FROM games ORDER BY name"),
              (std::vector<std::string>{"Added", "Dated", "Lost"}));
}

// Watching follows the setting as it is stored, with no start asked for: set (the onboarding), a folder added
// (Paramètres), every setting reset.
TEST_F(WatcherTest, WatchingFollowsTheSettingFromTheMomentItIsSet) {
    const fs::path second = dir.path() / "second";
    fs::create_directories(roms);
    fs::create_directories(second);
    set_folders(roms.string());
    test::write_file(roms / "First.gba", "1");
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    EXPECT_EQ(events()[0].dump(), payload({roms / "First.gba"}).dump());

    set_folders(ordered_json::array({roms.string(), second.string()}).dump());
    test::write_file(second / "Second.gba", "2");
    ASSERT_EQ(detected(2, 0ms).size(), 2u);
    EXPECT_EQ(events()[1].dump(), payload({second / "Second.gba"}).dump());

    ASSERT_TRUE(app.call("reset_all_settings").ok);
    ASSERT_TRUE(wait_for_lines("korvane_lib::watcher|info|Watcher ROMs arrêté", 1));
    set_folders(second.string());
    test::write_file(roms / "Unwatched.gba", "3");
    test::write_file(second / "Third.gba", "4");
    ASSERT_EQ(detected(3, 0ms).size(), 3u);
    EXPECT_EQ(events()[2].dump(), payload({second / "Third.gba"}).dump());
}

// Another program holding the library's lock past the busy timeout: the report waits and is recorded once the
// lock is given back. A library that cannot record it (its disk read-only) is told, and the next start reports
// the game again.
TEST_F(WatcherTest, AReportTheLibraryRefusesIsTriedAgainOrTold) {
    fs::create_directories(roms);
    watch(roms.string());
    {
        test::DatabaseWriteLock locked(test::library_file(app.home().data_dir()));
        test::write_file(roms / "Waits.gba", "w");
        ASSERT_TRUE(wait_for_lines("Bibliothèque verrouillée par un autre programme", 1, 60s));
        EXPECT_TRUE(events().empty());
    }
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    EXPECT_EQ(events()[0].dump(), payload({roms / "Waits.gba"}).dump());
    EXPECT_EQ(test::table_rows(app.db(), "SELECT name FROM games"), std::vector<std::string>{"Waits"});

    const fs::path library = test::library_file(app.home().data_dir());
    app.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string copy = test::read_file(library);
    {
        test::TmpfsMount disk(library.parent_path());
        test::write_file(library, copy);
        disk.remount_read_only();
        test::write_file(roms / "Refused.gba", "r");
        ASSERT_TRUE(test::wait_until([&] { return !app.events().named("roms_not_recorded").empty(); }, 30s));
        const auto told = ordered_json::parse(app.events().named("roms_not_recorded")[0].payload);
        EXPECT_EQ(told["paths"], ordered_json::array({(roms / "Refused.gba").string()}));
        EXPECT_FALSE(told["error"].get<std::string>().empty());
        EXPECT_EQ(events().size(), 1u);
        stop_watching(*app.state().scan);
    }
    watch(roms.string());
    ASSERT_EQ(detected(2, 0ms).size(), 2u);
    EXPECT_EQ(events()[1].dump(), payload({roms / "Refused.gba"}).dump());
}

// A drive mounted in the game folder (its mount point written escaped in the mount table) while a copy onto it has
// paused: the walk of the drive finds the half-written file, which waits until it is closed, then is recorded
// whole. A mount elsewhere walks nothing: the file being written in the game folder itself is not looked at.
TEST_F(WatcherTest, AFileStillBeingWrittenWaitsThroughAMountUntilItIsClosed) {
    const fs::path stick = dir.path() / "stick";
    fs::create_directories(roms / "USB drive");
    test::write_file(roms / "Kept.gb", "kept");
    watch(roms.string());
    test::TmpfsMount drive(stick, "size=8m");
    const std::string first_half(64 * 1024, 'a'), second_half(64 * 1024, 'b');
    std::ofstream copy(stick / "Big.iso", std::ios::binary);
    copy << first_half << std::flush;
    std::ofstream beside(roms / "Beside.iso", std::ios::binary);
    beside << first_half << std::flush;
    test::TmpfsMount elsewhere(dir.path() / "elsewhere");
    BindMount mounted(stick, roms / "USB drive");
    ASSERT_TRUE(mounted.mounted());
    const fs::path game = roms / "USB drive" / "Big.iso";
    ASSERT_TRUE(wait_for_lines("ROM en cours d'écriture, enregistré une fois fermé : " + game.string(), 1));
    EXPECT_FALSE(
        logs.contains("ROM en cours d'écriture, enregistré une fois fermé : " + (roms / "Beside.iso").string()));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM games"), std::vector<std::string>{"0"});
    copy << second_half;
    copy.close();
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    EXPECT_EQ(events()[0].dump(), payload({game}).dump());
    EXPECT_EQ(test::table_rows(app.db(), "SELECT file_hash FROM games"),
              std::vector<std::string>{test::md5_hex(first_half + second_half)});
    beside.close();
}

// A delete sets the file aside under a name of no game before its row goes; when the delete is refused the file
// is put back: not a new file. A game file written meanwhile is.
TEST_F(WatcherTest, AFileSetAsideAndPutBackIsNotReported) {
    test::write_file(roms / "Kept.gba", "kept");
    watch(roms.string());
    {
        auto aside = SetAsideFile::take(roms / "Kept.gba");
        ASSERT_TRUE(aside.has_value());
        ASSERT_FALSE(fs::exists(roms / "Kept.gba"));
    }
    ASSERT_TRUE(fs::exists(roms / "Kept.gba"));
    test::write_file(roms / "New.gba", "new");
    ASSERT_EQ(detected(1, 0ms).size(), 1u);
    EXPECT_EQ(events()[0].dump(), payload({roms / "New.gba"}).dump());
}

int max_queued_events() {
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    int events = 0;
    limit >> events;
    return events;
}

// More notifications than the kernel queues while the watcher thread is held inside its first event: the
// notifications lost are made up by walking the folders again, and every game file is reported once.
TEST_F(WatcherTest, LostNotificationsAreMadeUpByWalkingTheFoldersAgain) {
    const int limit = max_queued_events();
    if (limit <= 0 || limit > 200'000) GTEST_SKIP() << "inotify queue of " << limit << " events";
    test::TmpfsMount drive(roms, "size=256m,nr_inodes=1m");
    watch(roms.string());
    struct Hold {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> holding = false;
    };
    auto hold = std::make_shared<Hold>();
    app.events().on_emit([hold](const test::RecordedEvent&) {
        if (!hold->holding.exchange(true)) hold->released.wait();
    });
    test::write_file(roms / "first.gb", "f");
    ASSERT_TRUE(test::wait_until([&] { return hold->holding.load(); }, 15s));

    // Each file gives at least two notifications (made, closed after writing).
    std::vector<fs::path> written;
    for (int i = 0; i < limit; ++i) written.push_back(roms / fmt::format("g{:06}.gb", i));
    written.push_back(roms / "made meanwhile" / "inside.nes");
    for (const auto& file : written) test::write_file(file, file.filename().string());
    hold->release.set_value();

    std::map<std::string, int> reported;
    const auto all_reported = [&] {
        reported.clear();
        const auto seen = events();
        for (std::size_t i = 1; i < seen.size(); ++i) {
            for (const auto& path : seen[i]["paths"]) ++reported[path.get<std::string>()];
        }
        return reported.size() >= written.size();
    };
    ASSERT_TRUE(test::wait_until(all_reported, 120s)) << reported.size() << " of " << written.size();
    EXPECT_TRUE(logs.contains("korvane_lib::watcher|warning|Erreur watcher : trop de notifications"));
    EXPECT_EQ(events()[0].dump(), payload({roms / "first.gb"}).dump());
    std::vector<std::string> not_once;
    for (const auto& file : written) {
        if (reported[file.string()] != 1) not_once.push_back(file.string());
    }
    EXPECT_EQ(not_once, std::vector<std::string>{});
    EXPECT_EQ(reported.size(), written.size());

    // The folder made while notifications were lost is watched from then on.
    const std::size_t before = events().size();
    test::write_file(roms / "made meanwhile" / "later.nes", "l");
    ASSERT_TRUE(test::wait_until([&] { return events().size() > before; }, 15s));
    EXPECT_EQ(events().back().dump(), payload({roms / "made meanwhile" / "later.nes"}).dump());
    app.events().on_emit(nullptr);
}

TEST_F(WatcherTest, OneOfTwoFoldersGoingAwayLeavesTheOtherWatchedAndComesBackOnItsOwn) {
    const fs::path internal = dir.path() / "internal", usb = dir.path() / "usb";
    fs::create_directories(internal);
    test::TmpfsMount drive(usb);
    watch(ordered_json::array({internal.string(), usb.string()}).dump());
    ASSERT_TRUE(wait_for_lines("Watcher actif sur : " + usb.string(), 1));
    drive.unmount();
    fs::remove(usb);  // the mount point goes with the drive
    ASSERT_TRUE(wait_for_lines("Dossier ROMs disparu, surveillé à nouveau à son retour : " + usb.string(), 1));
    EXPECT_EQ(app.call("start_roms_watcher").json, "null");
    test::write_file(internal / "a.sfc", "a");
    ASSERT_EQ(detected(1, 0ms).size(), 1u);

    test::TmpfsMount back(usb);
    ASSERT_TRUE(wait_for_lines("Watcher actif sur : " + usb.string(), 2));
    test::write_file(usb / "b.sfc", "b");
    ASSERT_EQ(detected(2, 0ms).size(), 2u);
    EXPECT_EQ(events()[1].dump(), payload({usb / "b.sfc"}).dump());
}

TEST_F(WatcherTest, SetupStepWatchesEveryFolderOfTheSetting) {
    const fs::path first = dir.path() / "first", second = dir.path() / "second";
    for (const auto& folder : {first, second}) fs::create_directories(folder);
    const std::string setting = ordered_json::array({first.string(), second.string()}).dump();
    store_before_start(setting);
    auto sink = std::make_shared<test::RecordingSink>();
    Dispatcher dispatcher(app.state(), {});
    setup_hook(shell::AppHandle(sink), app.state(), dispatcher);
    for (int i = 0; i < 200 && !logs.contains("Watcher actif sur : " + second.string()); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    test::write_file(first / "a.sfc", "a");
    test::write_file(second / "b.sfc", "b");
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (sink->named("roms_detected").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(sink->named("roms_detected").size(), 1u);
    EXPECT_EQ(sink->named("roms_detected")[0].payload, payload({first / "a.sfc", second / "b.sfc"}).dump());
}

// A library on a drive that is not plugged in when the program starts: nothing to watch yet, then its games.
TEST_F(WatcherTest, SetupStepWaitsForAGameFolderThatIsNotThereYet) {
    const fs::path usb = dir.path() / "usb";
    store_before_start(usb.string());
    auto sink = std::make_shared<test::RecordingSink>();
    Dispatcher dispatcher(app.state(), {});
    setup_hook(shell::AppHandle(sink), app.state(), dispatcher);
    EXPECT_TRUE(logs.contains(
        "korvane_lib::watcher|warning|Dossier ROMs introuvable, surveillé dès qu'il apparaîtra : " + usb.string()));
    EXPECT_FALSE(logs.contains("Watcher ROMs non démarré"));

    fs::create_directories(usb);
    ASSERT_TRUE(wait_for_lines("korvane_lib::watcher|info|Watcher actif sur : " + usb.string(), 1));
    test::write_file(usb / "a.sfc", "a");
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (sink->named("roms_detected").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(sink->named("roms_detected").size(), 1u);
    EXPECT_EQ(sink->named("roms_detected")[0].payload, payload({usb / "a.sfc"}).dump());
}

}  // namespace
}  // namespace korvane
