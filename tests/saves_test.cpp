/*
 * Tests the save-state features against a real temporary folder and database: naming, copying,
 * restoring, listing, deleting, indexing after play, PCSX2 files and folder size. The SavesTest
 * helpers insert games and rows directly; the tests then act through app.call or library functions
 * and check answers, logs, files and rows. RetroArch's own files sit directly in the states
 * folder, while the application's copies sit in one subfolder per console, named by hash and slot.
 * Indexing compares modification times, so tests set these by hand where the order of two files
 * decides the result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "ps2_saves.h"
#include "save_slots.h"
#include "saves.h"
#include "saves_folder_size.h"
#include "support/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::TestApp;

constexpr const char* poisoned = "Lock DB : poisoned lock: another task failed inside";
// add_game uses this hash unless told otherwise, so two such games on one console would share
// their copy paths.
constexpr const char* md5 = "0123456789abcdef0123456789abcdef";  // a game's fingerprint

// Creates missing parent folders and replaces earlier content. The temporary stream closes at the
// end of its statement, so size and modification time are settled when the function returns, which
// the size and time checks rely on.
void write_file(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, so a missing copy shows up as a mismatch with
// the expected content.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets (or, with none, removes) an environment variable for a scope.
class EnvOverride {
public:
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string before the change, because setenv and unsetenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts the earlier value back, or removes the variable if there was none, so later tests in
    // the same process see the environment they started with.
    ~EnvOverride() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, at the end of another scope.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the object; the string literals
    // used here do.
    const char* name_;
    // Empty means the variable did not exist, which differs from a variable set to empty text.
    std::optional<std::string> previous_;
};

// One save_states row as stored. The field order has to match the SELECT in rows(), which fills
// the struct by position; the optional fields are the columns that may be NULL.
struct Row {
    std::int64_t id;
    std::int64_t slot;
    std::string file_path;
    std::optional<std::string> screenshot_path;
    std::string created_at;
    std::optional<std::string> updated_at;
};

// GoogleTest builds a new instance for each test, so members start afresh. add_game, add_row and
// rows take the database lock themselves and must not be called while a test still holds it.
class SavesTest : public ::testing::Test {
protected:
    // Inserts a game and returns its id. Passing nullopt as the hash stores NULL, which is how
    // tests get a game without a fingerprint. The ROM path is recorded without creating the file.
    std::int64_t add_game(const std::string& name, const std::string& console, const fs::path& rom,
                          std::optional<std::string> hash = md5) {
        auto conn = app.db().lock();
        auto insert = (**conn).prepare(
            "INSERT INTO games (name, file_path, file_hash, console_id, added_at) VALUES (?1, ?2, ?3, ?4, 'x')");
        EXPECT_TRUE(insert && insert->bind_all(name, rom.string(), hash, console) && insert->execute());
        // Read under the same lock as the insert, so no other insert on this connection can come
        // between and change the id.
        return (**conn).last_insert_rowid();
    }

    // Inserts without going through the upsert functions, which lets a test store two rows for one
    // slot or a path with no file. The screenshot and updated_at stay NULL.
    std::int64_t add_row(std::int64_t game, std::int64_t slot, const fs::path& file) {
        auto conn = app.db().lock();
        auto insert = (**conn).prepare(
            "INSERT INTO save_states (game_id, slot, file_path, created_at) VALUES (?1, ?2, ?3, '2026-01-01')");
        EXPECT_TRUE(insert && insert->bind_all(game, slot, file.string()) && insert->execute());
        return (**conn).last_insert_rowid();
    }

    // Ordered by id, so by insertion, unlike the list command, which orders by slot. Tests that
    // index into the result depend on that difference.
    std::vector<Row> rows(std::int64_t game) {
        std::vector<Row> out;
        auto conn = app.db().lock();
        auto query = (**conn).prepare(
            "SELECT id, slot, file_path, screenshot_path, created_at, updated_at FROM save_states "
            "WHERE game_id = ?1 ORDER BY id");
        EXPECT_TRUE(query && query->bind_all(game));
        while (*query->step()) {
            out.push_back({*query->integer(0), *query->integer(1), *query->text(2), *query->optional_text(3),
                           *query->text(4), *query->optional_text(5)});
        }
        return out;
    }

    // Tests pair this with an sstates folder beside the executable: PCSX2/pcsx2-qt goes with
    // PCSX2/sstates. The executable itself does not have to exist.
    void set_ps2_emulator(const fs::path& executable) {
        app.exec("INSERT OR REPLACE INTO emulator_overrides VALUES ('ps2', '" + executable.string() + "', '')");
    }

    // Command arguments use the key gameId, while the answers use game_id.
    std::string game_arg(std::int64_t game) { return R"({"gameId":)" + std::to_string(game) + "}"; }
    std::string slot_arg(std::int64_t game, std::int64_t slot) {
        return R"({"gameId":)" + std::to_string(game) + R"(,"slot":)" + std::to_string(slot) + "}";
    }

    fs::path states() const { return app.home().data_dir() / "states"; }
    // Spells out the naming rule of the copies apart from the tested functions, so that an
    // expected path is not computed by the code under test. Slot 3 of a snes game gives
    // states/snes/, the hash, then _slot3.state, or _slot3.png for the picture. It creates nothing
    // on disk.
    fs::path copy_of(const std::string& console, const std::string& hash, int slot, const char* ext = ".state") {
        return states() / console / (hash + "_slot" + std::to_string(slot) + ext);
    }

    test::TempDir tmp;
    TestApp app;
    // Built from tmp, so tmp has to stay declared above it. No ROM is written here; the tests need
    // just the names.
    fs::path roms = tmp.path() / "roms";
};

TEST_F(SavesTest, RetroArchAndCopyFileNames) {
    // Slot 0 has two possible file names. Game.state0 is chosen because it exists; for Other,
    // which has neither file, the plain .state name is answered.
    write_file(states() / "Game.state0");
    // Only the last extension is dropped: Super.Game.Deluxe.sfc keeps its inner dots, and .hidden
    // counts as a name without extension. A trailing slash is ignored, while the root and .. leave
    // no usable name and are refused.
    struct Case {
        fs::path rom;
        std::int64_t slot;
        std::string expected;  // file name in the states folder, or the error text
    } cases[] = {
        {"/roms/Game.sfc", 0, "Game.state0"},
        {"/roms/Other.sfc", 0, "Other.state"},  // neither file exists
        {"/roms/Game.sfc", 3, "Game.state3"},
        {"/roms/Super.Game.Deluxe.sfc", 1, "Super.Game.Deluxe.state1"},
        {"/roms/.hidden", 2, ".hidden.state2"},
        {"/roms/Game.sfc/", 4, "Game.state4"},
        {"/", 0, "Nom de ROM invalide"},
        {"/roms/..", 0, "Nom de ROM invalide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom.string());
        auto path = retroarch_state_path(c.rom, c.slot);
        // A path outside the states folder is compared in full, so it cannot pass on its file name
        // alone.
        EXPECT_EQ(path ? (path->parent_path() == states() ? path->filename().string() : path->string())
                       : path.error(),
                  c.expected);
    }

    EXPECT_FALSE(fs::exists(states() / "snes"));
    // The order of these checks matters. Asking for the screenshot path must leave the disk alone,
    // and asking for the state path then creates the console folder; the other way round, the
    // first property could not be seen.
    EXPECT_EQ(*app_slot_screenshot_path("snes", md5, 3), states() / "snes" / fmt::format("{}_slot3.png", md5));
    EXPECT_FALSE(fs::exists(states() / "snes"));
    EXPECT_EQ(*app_slot_state_path("snes", md5, 3), states() / "snes" / fmt::format("{}_slot3.state", md5));
    EXPECT_TRUE(fs::is_directory(states() / "snes"));

    // Only a console id of [a-z0-9]+ and a fingerprint of 32 hex digits become part of a path.
    const std::string upper_md5 = "0123456789ABCDEF0123456789ABCDEF";
    EXPECT_TRUE(app_slot_state_path("3ds", upper_md5, 0).has_value());
    // Several fingerprints miss the rule by one step: 33 digits, 31 digits, 32 characters that are
    // not hex, and 31 digits followed by a slash. The console ids bring in dots, slashes,
    // capitals, a space and empty text.
    for (auto [console, hash] : std::initializer_list<std::pair<std::string, std::string>>{
             {"../../x", md5}, {"..", md5}, {"", md5}, {"SNES", md5}, {"snes/x", md5}, {"sn es", md5},
             {"snes", "../../../x"}, {"snes", ""}, {"snes", "abc123"}, {"snes", std::string(md5) + "0"},
             {"snes", std::string(md5).substr(1)}, {"snes", std::string(32, 'g')},
             {"snes", std::string(md5).substr(0, 31) + "/"}}) {
        SCOPED_TRACE(console + "|" + hash);
        EXPECT_EQ(app_slot_state_path(console, hash, 0).error(),
                  fmt::format("Chemin de save state invalide : {}/{}", console, hash));
        EXPECT_FALSE(app_slot_screenshot_path(console, hash, 0).has_value());
    }
    // The refusal has to come before the folder is created, or these ids would each have left one
    // behind.
    EXPECT_FALSE(fs::exists(states() / "SNES"));
    EXPECT_FALSE(fs::exists(states() / "sn es"));

    // The id is valid this time, but a plain file occupies the folder's place, so the error comes
    // from the file system and not from the id check.
    write_file(states() / "blocked");
    EXPECT_TRUE(app_slot_state_path("blocked", md5, 0).error().starts_with("Erreur création dossier states/blocked : "));

    // Both variables have to go, since HOME is the usual fallback when XDG_DATA_HOME is unset.
    // This part stands last because the checks above need the data folder, and the overrides last
    // until the test ends.
    EnvOverride no_xdg("XDG_DATA_HOME", std::nullopt);
    EnvOverride no_home("HOME", std::nullopt);
    EXPECT_EQ(saves_states_dir().error(), "Impossible de trouver AppData");
    EXPECT_EQ(retroarch_state_path("/roms/Game.sfc", 1).error(), "Impossible de trouver AppData");
    EXPECT_EQ(app.call("get_saves_folder_size").error(), "Impossible de trouver AppData");
}

TEST_F(SavesTest, UpsertKeepsOneRowPerSlot) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    std::expected<std::int64_t, UpsertFailure> first, second, ps2, ps2_again;
    {
        // The guard has to end with this block, because rows() below takes the lock again.
        auto conn = app.db().lock();
        first = upsert_save_state(**conn, game, 2, "/a", "/a.png", "2026-01-01T00:00:00+00:00");
        second = upsert_save_state(**conn, game, 2, "/b", std::nullopt, "2026-02-02T00:00:00+00:00");
        ps2 = upsert_ps2_save_state(**conn, game, 5, "/c.p2s", "2026-03-03T00:00:00+00:00");
        (void)upsert_save_state(**conn, game, 5, "/d", "/d.png", "2026-04-04T00:00:00+00:00");
        ps2_again = upsert_ps2_save_state(**conn, game, 5, "/e.p2s", "2026-05-05T00:00:00+00:00");
    }
    ASSERT_TRUE(first && second && ps2 && ps2_again);
    // One row per game and slot: the later upsert updates the row in place and answers its
    // existing id.
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*ps2, *ps2_again);
    const auto all = rows(game);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].file_path, "/b");
    // The nullopt of the second call is written as NULL, so /a.png does not linger beside the new
    // state file.
    EXPECT_EQ(all[0].screenshot_path, std::nullopt);
    // An update leaves created_at alone and records its own time in updated_at.
    EXPECT_EQ(all[0].created_at, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(all[0].updated_at, "2026-02-02T00:00:00+00:00");
    EXPECT_EQ(all[1].file_path, "/e.p2s");
    EXPECT_EQ(all[1].screenshot_path, "/d.png");  // the PCSX2 update leaves the screenshot alone
    EXPECT_EQ(all[1].created_at, "2026-03-03T00:00:00+00:00");
}

TEST_F(SavesTest, CreateRefusals) {
    const auto unhashed = add_game("Sans hash", "snes", roms / "Sans.sfc", std::nullopt);
    const auto hashed = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto ps2 = add_game("Course", "ps2", roms / "Course.iso");
    // The cases show the order of the checks. Game 999 does not exist, yet slots 10 and -1 report
    // the slot, so the range comes first, then the game. The game without hash has no RetroArch
    // file either, and the hash is what gets reported.
    struct Case {
        std::int64_t game;
        std::int64_t slot;
        std::string error;
    } cases[] = {
        {999, 10, "Slot invalide (0-9 uniquement)"},
        {999, -1, "Slot invalide (0-9 uniquement)"},
        {999, 0, "Jeu introuvable en base de données"},
        {unhashed, 0, "Hash du jeu manquant — impossible de créer le save state"},
        {hashed, 4, "Aucun save state RetroArch trouvé pour le slot 4"},
        {ps2, 2, "Slot 2 non trouvé — créez d'abord le save state dans PCSX2 avec F1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(app.call("create_save_state", slot_arg(c.game, c.slot)).error(), c.error);
    }
    // With a source file in place, creation passes the earlier checks and reaches the copy, which
    // fails on the folder made below.
    write_file(states() / "Jeu.state1");
    fs::create_directories(copy_of("snes", md5, 1));  // a folder where the copy goes
    EXPECT_TRUE(app.call("create_save_state", slot_arg(hashed, 1)).error().starts_with("Erreur copie state : "));
}

TEST_F(SavesTest, CreateCopiesRetroArchSlotAndUpdatesAgain) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    // Both names of slot 0 exist here, and the content tells which was copied: zero comes from
    // .state0, plain would come from .state.
    write_file(states() / "Jeu.state0", "zero");
    write_file(states() / "Jeu.state", "plain");
    // For slot 0, create takes the picture from .state.png even though the state came from
    // .state0. Once this file is removed further down, the answer has no screenshot although
    // .state0.png is still there.
    write_file(states() / "Jeu.state.png", "shot");
    write_file(states() / "Jeu.state0.png", "other shot");

    auto created = app.call("create_save_state", slot_arg(game, 0));
    ASSERT_TRUE(created.ok) << created.json;
    const auto copy = copy_of("snes", md5, 0);
    const auto shot = copy_of("snes", md5, 0, ".png");
    EXPECT_EQ(read_file(copy), "zero");
    EXPECT_EQ(read_file(shot), "shot");
    const auto first = created.value();
    EXPECT_EQ(first.dump().substr(0, 60).find(R"({"id":)"), 0u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    // The comparison covers the order of the keys as well as their names, so the same keys sorted
    // alphabetically would fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "game_id", "slot", "file_path", "screenshot_path", "file_size",
                                              "created_at", "updated_at"}));
    EXPECT_EQ(first["file_path"], copy.string());
    EXPECT_EQ(first["screenshot_path"], shot.string());
    EXPECT_EQ(first["file_size"], 4);
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    // The answer gives the creation time in both fields, but the row keeps updated_at NULL until a
    // later call updates it.
    EXPECT_EQ(rows(game).at(0).updated_at, std::nullopt);

    write_file(states() / "Jeu.state0", "zero again");
    fs::remove(states() / "Jeu.state.png");
    auto again = app.call("create_save_state", slot_arg(game, 0)).value();
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["file_size"], 10);
    EXPECT_EQ(again["screenshot_path"], nullptr);
    // The second answer carries the time of this call in both fields. The row checked next
    // differs: it keeps the first created_at and takes just updated_at from this call.
    EXPECT_EQ(again["created_at"], again["updated_at"]);
    const auto row = rows(game).at(0);
    EXPECT_EQ(rows(game).size(), 1u);
    EXPECT_EQ(row.created_at, first["created_at"]);
    EXPECT_EQ(row.updated_at, again["updated_at"]);
    EXPECT_EQ(read_file(copy), "zero again");

    // Slots other than 0 have a single name, and their picture is that name with .png added.
    write_file(states() / "Jeu.state7", "seven");
    write_file(states() / "Jeu.state7.png", "seven shot");
    auto seventh = app.call("create_save_state", slot_arg(game, 7)).value();
    EXPECT_EQ(seventh["screenshot_path"], copy_of("snes", md5, 7, ".png").string());
    EXPECT_EQ(read_file(copy_of("snes", md5, 7, ".png")), "seven shot");
}

TEST_F(SavesTest, LoadPreparesTheResumeStateAndEverySlotSurvives) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    // Copies are placed on disk without any rows, and slot 5 still loads below: for a RetroArch
    // game the copy file decides, not the database.
    write_file(copy_of("snes", md5, 0), "zero");
    write_file(copy_of("snes", md5, 5), "five");
    write_file(states() / "Jeu.state", "zero");  // RetroArch's slot 0, already indexed
    write_file(states() / "Jeu.state5", "retroarch five");
    const auto resume = states() / "Jeu.state.auto";

    // Restoring writes RetroArch's auto-load state only: no numbered slot file is written over.
    EXPECT_EQ(app.call("load_save_state", slot_arg(game, 5)).json, "null");
    EXPECT_EQ(read_file(resume), "five");
    EXPECT_EQ(read_file(states() / "Jeu.state"), "zero");
    EXPECT_EQ(read_file(states() / "Jeu.state5"), "retroarch five");
    EXPECT_FALSE(fs::exists(states() / "Jeu.state0"));

    // A play that saves nothing changes no copy, and the resume state has served.
    const auto first_start = session_start_instant();
    // RetroArch's two files were written after the copies but before the session start, so they do
    // not count as saved in play. Without that limit, slot 5 would be overwritten with the older
    // RetroArch content.
    EXPECT_EQ(index_save_states_after_session(app.db(), game, first_start), 0);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "zero");
    EXPECT_EQ(read_file(copy_of("snes", md5, 5)), "five");
    EXPECT_FALSE(fs::exists(resume));

    // Restore again, then a play that saves slot 0: that save is taken, the resume state is not.
    EXPECT_TRUE(app.call("load_save_state", slot_arg(game, 5)).ok);
    const auto second_start = session_start_instant();
    write_file(states() / "Jeu.state", "saved in play");
    // Dated one second after the start, so the result does not depend on how finely the file
    // system records time.
    fs::last_write_time(states() / "Jeu.state", second_start + std::chrono::seconds(1));
    EXPECT_EQ(index_save_states_after_session(app.db(), game, second_start), 1);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "saved in play");
    EXPECT_EQ(read_file(copy_of("snes", md5, 5)), "five");
    EXPECT_FALSE(fs::exists(resume));

    // The reverse of slot 5: this row exists but its file does not, and the load is refused.
    add_row(game, 6, copy_of("snes", md5, 6));
    EXPECT_EQ(app.call("load_save_state", slot_arg(game, 6)).error(), "Save state slot 6 introuvable");
    EXPECT_EQ(app.call("load_save_state", slot_arg(999, 0)).error(), "Jeu introuvable en base de données");
    const auto unhashed = add_game("Sans hash", "snes", roms / "Sans.sfc", std::nullopt);
    // The missing hash reaches the path check as empty text, which is why nothing follows the
    // slash in the message.
    EXPECT_EQ(app.call("load_save_state", slot_arg(unhashed, 0)).error(), "Chemin de save state invalide : snes/");

    fs::create_directories(resume / "inside");  // the resume state's place is a folder
    EXPECT_TRUE(
        app.call("load_save_state", slot_arg(game, 5)).error().starts_with("Erreur copie state vers RetroArch : "));
}

TEST_F(SavesTest, LoadChecksPlayStation2Files) {
    const auto game = add_game("Course", "ps2", roms / "Course.iso");
    const auto present = tmp.path() / "sstates" / "Course.01.p2s";
    write_file(present);
    add_row(game, 1, present);
    add_row(game, 2, tmp.path() / "sstates" / "gone.p2s");
    test::LogCapture log;
    // A PlayStation 2 load goes by the database row and then by the file it names. Slot 3 has no
    // row, slot 2 has a row whose file is gone, and the two give different errors.
    struct Case {
        std::int64_t slot;
        std::optional<std::string> error;
    } cases[] = {
        {1, std::nullopt},
        {2, "Fichier .p2s introuvable : " + (tmp.path() / "sstates" / "gone.p2s").string()},
        {3, "Save state PS2 slot 3 introuvable"},
    };
    for (const auto& c : cases) {
        auto answer = app.call("load_save_state", slot_arg(game, c.slot));
        // Success is turned into nullopt so that one comparison covers both outcomes.
        EXPECT_EQ(answer.ok ? std::optional<std::string>() : answer.error(), c.error);
    }
    // The exact list also shows that the two refused loads log nothing under this target.
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              std::vector<std::string>{"Save state PS2 prêt — slot 1 : " + present.string()});
}

TEST_F(SavesTest, ListsSlotsInOrderWithCurrentSizes) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    write_file(tmp.path() / "three", "333");
    // The file does not exist; the row must still be listed, with size 0, and come first although
    // it was inserted second.
    add_row(game, 3, tmp.path() / "three");
    add_row(game, 0, tmp.path() / "gone");
    add_row(game, 7, tmp.path() / "three");
    auto listed = app.call("list_save_states", game_arg(game)).value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["slot"], 0);
    EXPECT_EQ(listed[0]["file_size"], 0);
    EXPECT_EQ(listed[1]["slot"], 3);
    EXPECT_EQ(listed[1]["file_size"], 3);
    EXPECT_EQ(listed[2]["slot"], 7);
    EXPECT_EQ(listed[1]["updated_at"], nullptr);
    EXPECT_EQ(app.call("list_save_states", game_arg(999)).json, "[]");

    // The unreadable path makes the whole answer an error, so the caller does not get a shortened
    // list that looks complete.
    app.exec("UPDATE save_states SET file_path = X'00' WHERE slot = 7");  // a row that cannot be read
    EXPECT_TRUE(app.call("list_save_states", game_arg(game)).error().starts_with("Erreur collect : "));
}

TEST_F(SavesTest, DeletesCopiesAndRowsOnly) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    write_file(copy_of("snes", md5, 2), "copy");
    write_file(copy_of("snes", md5, 2, ".png"), "shot");
    write_file(states() / "Jeu.state2", "retroarch");
    // Two rows name the same copy. Deleting by this one id removes the files once and both rows of
    // the slot, since a remaining row would point to nothing.
    const auto id = add_row(game, 2, copy_of("snes", md5, 2));
    add_row(game, 2, copy_of("snes", md5, 2));
    add_row(game, 4, copy_of("snes", md5, 4));
    test::LogCapture log;

    EXPECT_EQ(app.call("delete_save_state", R"({"id":999})").error(), "Save state ID 999 introuvable");
    EXPECT_EQ(app.call("delete_save_state", R"({"id":)" + std::to_string(id) + "}").json, "null");
    EXPECT_FALSE(fs::exists(copy_of("snes", md5, 2)));
    EXPECT_FALSE(fs::exists(copy_of("snes", md5, 2, ".png")));
    EXPECT_TRUE(fs::exists(states() / "Jeu.state2"));
    ASSERT_EQ(rows(game).size(), 1u);  // both rows of slot 2 went

    const auto ps2 = add_game("Course", "ps2", roms / "Course.iso");
    const auto p2s = tmp.path() / "sstates" / "Course.01.p2s";
    write_file(p2s);
    // Deleting a PlayStation 2 entry forgets the row and leaves the .p2s file, which belongs to
    // PCSX2. The answer counts rows, so two rows of one slot give 2.
    add_row(ps2, 1, p2s);
    add_row(ps2, 1, p2s);
    EXPECT_EQ(app.call("delete_all_save_states", game_arg(ps2)).json, "2");
    EXPECT_TRUE(fs::exists(p2s));
    EXPECT_TRUE(rows(ps2).empty());
    EXPECT_EQ(app.call("delete_all_save_states", game_arg(ps2)).json, "0");
    // Deleting by id logs one line although two rows went, while deleting all logs a line per row
    // and then a total, even when that total is 0. The unknown id 999 logs nothing.
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              (std::vector<std::string>{fmt::format("Save state supprimé — jeu {} slot 2", game),
                                        fmt::format("Save state supprimé — jeu {} slot 1", ps2),
                                        fmt::format("Save state supprimé — jeu {} slot 1", ps2),
                                        fmt::format("2 save state(s) supprimé(s) pour le jeu {}", ps2),
                                        fmt::format("0 save state(s) supprimé(s) pour le jeu {}", ps2)}));

    // The remaining row is slot 4, whose copy path now holds a non-empty folder. The failed
    // removal must leave the row, so that the entry can still be seen and deleted later.
    write_file(copy_of("snes", md5, 4) / "inside");  // a folder that cannot be removed as a file
    EXPECT_TRUE(app.call("delete_all_save_states", game_arg(game)).error().starts_with("Erreur suppression state : "));
    EXPECT_EQ(rows(game).size(), 1u);
}

TEST_F(SavesTest, IndexingAfterPlayCopiesNewerSlots) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto now = fs::file_time_type::clock::now();
    write_file(states() / "Jeu.state", "zero");  // slot 0 without a .state0
    write_file(states() / "Jeu.state0.png", "zero shot");
    write_file(states() / "Jeu.state1", "one");
    write_file(states() / "Jeu.state2", "two");
    write_file(states() / "Jeu.state3", "three");
    write_file(copy_of("snes", md5, 1), "old one");
    write_file(copy_of("snes", md5, 2), "same time");
    write_file(copy_of("snes", md5, 3), "later copy");
    // The copy of slot 1 is one nanosecond older than its source, the copy of slot 2 has the same
    // time, and the copy of slot 3 is one second newer. The source must be strictly newer, so slot
    // 1 alone is copied among these three.
    fs::last_write_time(states() / "Jeu.state1", now);
    fs::last_write_time(copy_of("snes", md5, 1), now - std::chrono::nanoseconds(1));
    fs::last_write_time(states() / "Jeu.state2", now);
    fs::last_write_time(copy_of("snes", md5, 2), now);
    fs::last_write_time(states() / "Jeu.state3", now);
    fs::last_write_time(copy_of("snes", md5, 3), now + std::chrono::seconds(1));
    const auto session_start = now - std::chrono::seconds(10);
    write_file(states() / "Jeu.state4", "before the session");
    // One nanosecond before the session start is enough to leave slot 4 out, even though it has no
    // copy yet.
    fs::last_write_time(states() / "Jeu.state4", session_start - std::chrono::nanoseconds(1));
    test::LogCapture log;

    // The two are slot 0, which had no copy, and slot 1, whose copy was older.
    EXPECT_EQ(index_save_states_after_session(app.db(), game, session_start), 2);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "zero");
    // Indexing accepts .state0.png for slot 0 when there is no .state.png, although the state
    // itself came from the plain .state name.
    EXPECT_EQ(read_file(copy_of("snes", md5, 0, ".png")), "zero shot");
    EXPECT_EQ(read_file(copy_of("snes", md5, 1)), "one");
    EXPECT_EQ(read_file(copy_of("snes", md5, 2)), "same time");
    EXPECT_EQ(read_file(copy_of("snes", md5, 3)), "later copy");
    EXPECT_FALSE(fs::exists(copy_of("snes", md5, 4)));
    const auto indexed = rows(game);
    ASSERT_EQ(indexed.size(), 2u);
    EXPECT_EQ(indexed[0].slot, 0);
    EXPECT_EQ(indexed[0].screenshot_path, copy_of("snes", md5, 0, ".png").string());
    EXPECT_EQ(indexed[1].slot, 1);
    EXPECT_EQ(indexed[1].screenshot_path, std::nullopt);
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              std::vector<std::string>{fmt::format("2 save state(s) indexé(s) pour le jeu {}", game)});

    // This game has the same ROM file name as the first, so the RetroArch files above match it
    // too; the answer 0 comes from the missing hash. Vide has a hash but no files.
    const auto unhashed = add_game("Jeu", "snes", roms / "Other" / "Jeu.sfc", std::nullopt);
    const auto empty = add_game("Vide", "snes", roms / "Vide.sfc");
    EXPECT_EQ(index_save_states_after_session(app.db(), unhashed, session_start), 0);
    EXPECT_EQ(index_save_states_after_session(app.db(), empty, session_start), 0);
    EXPECT_EQ(index_save_states_after_session(app.db(), 999, session_start).error(),
              "Jeu introuvable en base de données");
    // Still the one earlier message: neither a count of 0 nor an unknown game adds a line.
    EXPECT_EQ(log.messages("korvane_lib::saves").size(), 1u);
}

TEST_F(SavesTest, OnlyWrittenRowsAreCounted) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto ps2 = add_game("Sky Racer X", "ps2", roms / "Sky Racer X.iso");
    write_file(states() / "Jeu.state1", "one");
    write_file(tmp.path() / "PCSX2" / "sstates" / "Sky Racer X.03.p2s");
    set_ps2_emulator(tmp.path() / "PCSX2" / "pcsx2-qt");
    // The trigger makes each insert fail while files can still be read and copied, which separates
    // a copied file from a recorded row. The count must follow the rows.
    app.exec("CREATE TRIGGER refuse_rows BEFORE INSERT ON save_states BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    test::LogCapture log;
    // The smallest file time as session start lets a file of any age through.
    EXPECT_EQ(index_save_states_after_session(app.db(), game, fs::file_time_type::min()), 0);
    EXPECT_EQ(index_ps2_saves(app.db(), ps2), 0);
    EXPECT_EQ(app.call("auto_index_all_ps2_saves").json, "0");
    EXPECT_TRUE(log.messages("korvane_lib::saves").empty());

    app.exec("DROP TRIGGER refuse_rows");
    write_file(states() / "Jeu.state1", "one again");
    // The refused run may have left a copy behind. A date one hour ahead makes the source newer
    // than it, so the slot is taken up again.
    fs::last_write_time(states() / "Jeu.state1", fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(index_save_states_after_session(app.db(), game, fs::file_time_type::min()), 1);
    EXPECT_EQ(index_ps2_saves(app.db(), ps2), 1);
}

TEST_F(SavesTest, IndexingStopsAtAFailedCopy) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    for (const char* name : {"Jeu.state0", "Jeu.state1", "Jeu.state2", "Jeu.state3"}) write_file(states() / name);
    fs::create_directories(copy_of("snes", md5, 2));  // the copy of slot 2 cannot be written
    // The folder standing in for the copy was created after this source, so without the later date
    // slot 2 could be passed over as up to date and the copy error would not occur.
    fs::last_write_time(states() / "Jeu.state2", fs::file_time_type::clock::now() + std::chrono::hours(1));
    const auto indexed = index_save_states_after_session(app.db(), game, fs::file_time_type::min());
    ASSERT_FALSE(indexed.has_value());
    EXPECT_TRUE(indexed.error().starts_with("Erreur copie state slot 2 : ")) << indexed.error();
    // Slots are handled in rising order and there is no rollback: 0 and 1 were recorded before the
    // failure, and slot 3 was not reached.
    const auto kept = rows(game);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].slot, 0);
    EXPECT_EQ(kept[1].slot, 1);
}

TEST(Ps2StateNames, SplitsTheSlotOffTheStem) {
    // The part after the last dot is a slot only if all of it is an integer: one optional sign,
    // then digits that fit in 64 bits. Title (Region).03 gives slot 3, and 9223372036854775807 is
    // the largest value accepted. With 4a, +-1, no digits or an overflow, the whole stem stays the
    // base and the slot is 0.
    struct Case {
        std::string_view stem;
        std::string base;
        std::int64_t slot;
    } cases[] = {
        {"Title (Region).03", "Title (Region)", 3},
        {"Game.+4", "Game", 4},
        {"Game.-1", "Game", -1},
        {"Game.4a", "Game.4a", 0},
        {"Game.", "Game.", 0},
        {"Game.+", "Game.+", 0},
        {"Game.+-1", "Game.+-1", 0},
        {"Game.99999999999999999999", "Game.99999999999999999999", 0},
        {"Game.9223372036854775807", "Game", 9223372036854775807},
        {".5", "", 5},
        {"NoDot", "NoDot", 0},
        {"A.B.07", "A.B", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        EXPECT_EQ(split_ps2_state_stem(c.stem), std::pair(c.base, c.slot));
    }
}

TEST(Ps2StateNames, MatchesFilesToGames) {
    // A file matches when its base contains the ROM stem or the reverse, ignoring case. Failing
    // that, the words of the game name are looked for in the base: with iron, valley and rally,
    // finding three is enough and finding one is not. A name of a single long word needs just that
    // word.
    struct Case {
        std::string_view base;
        std::string_view rom_stem;
        std::string_view name;
        bool matches;
    } cases[] = {
        {"Sky Racer X", "Sky Racer X", "Sky Racer X", true},
        {"SKY RACER X (PAL)", "Sky Racer X", "Autre", true},      // base contains the ROM stem
        {"Sky", "Sky Racer X", "Autre", true},                     // ROM stem contains the base
        {"Iron Valley Rally 2 (PAL)", "IVR2", "Iron Valley Rally 2", true},
        {"IVR Demo", "IVR2", "Iron Valley Rally 2", false},
        {"Iron Demo", "IVR2", "Iron Valley Rally 2", false},       // one word of three is not enough
        {"Le Grand Périple", "LGP", "périple", true},              // a single long word is enough
        {"LE GRAND PÉRIPLE", "LGP", "Périple", true},
        {"Abc Def", "XYZ", "Abc Def", false},                      // no word of 4 bytes
        {"", "Anything", "Nom", true},                             // an empty base belongs to every game
        {"Iron Iron", "IVR", "Iron Iron Maze", true},              // a repeated word counts twice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " / " + std::string(c.rom_stem));
        const auto words = game_name_words(c.name);
        EXPECT_EQ(ps2_save_matches_game(c.base, c.rom_stem, words), c.matches);
    }
    // Length is counted in UTF-8 bytes: ÉTÉ has three letters but five bytes and is kept, while 2
    // is dropped. Repeated spaces and tabs separate words without producing empty ones, and
    // accented capitals are lowered too.
    EXPECT_EQ(game_name_words("Iron  Valley Rally 2 ÉTÉ\tÉcho"),
              (std::vector<std::string>{"iron", "valley", "rally", "été", "écho"}));
}

TEST_F(SavesTest, IndexesPlayStation2States) {
    const auto sky = add_game("Sky Racer X", "ps2", roms / "Sky Racer X.iso");
    const auto other = add_game("Autre Jeu", "ps2", roms / "Autre.iso");
    const auto sstates = tmp.path() / "PCSX2" / "sstates";
    // Two of these five files belong to the game. The extension is matched without regard to case,
    // so .P2S counts; the .bak file, the file in a subfolder and the unrelated title do not.
    write_file(sstates / "Sky Racer X.03.p2s", "3");
    write_file(sstates / "Sky Racer X (PAL).01.P2S", "1");
    write_file(sstates / "Sky Racer X.05.p2s.bak");
    write_file(sstates / "nested" / "Sky Racer X.06.p2s");
    write_file(sstates / "Unrelated.02.p2s");

    EXPECT_EQ(app.call("auto_index_all_ps2_saves").json, "0");  // no PCSX2 configured
    set_ps2_emulator(tmp.path() / "PCSX2" / "pcsx2-qt");
    test::LogCapture log;
    EXPECT_EQ(app.call("auto_index_all_ps2_saves").json, "2");
    auto listed = app.call("list_save_states", game_arg(sky)).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["slot"], 1);
    // The row points at PCSX2's own file, so nothing is copied into the states folder.
    EXPECT_EQ(listed[0]["file_path"], (sstates / "Sky Racer X (PAL).01.P2S").string());
    EXPECT_EQ(listed[0]["screenshot_path"], nullptr);
    EXPECT_EQ(listed[1]["slot"], 3);
    EXPECT_TRUE(rows(other).empty());
    // One line for the game that gained rows, then the total; the game with no match is not
    // mentioned.
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              (std::vector<std::string>{fmt::format("2 save(s) PS2 indexé(s) pour le jeu {}", sky),
                                        "2 save(s) PS2 indexé(s) au total"}));

    // create answers the indexed row; indexing again updates it in place.
    auto created = app.call("create_save_state", slot_arg(sky, 3)).value();
    EXPECT_EQ(created["id"], listed[1]["id"]);
    EXPECT_EQ(created["file_size"], 1);
    EXPECT_EQ(rows(sky).size(), 2u);
    EXPECT_TRUE(rows(sky)[1].updated_at.has_value());

    // Two files of one slot: one row, both counted.
    write_file(sstates / "Sky Racer X (USA).03.p2s");
    EXPECT_EQ(index_ps2_saves(app.db(), sky), 3);
    EXPECT_EQ(rows(sky).size(), 2u);
    std::string last_of_slot_3;
    // Each file of a slot overwrites the path in the shared row, so the last one handled stays.
    // The test asks the collector for that order instead of assuming that the (USA) file comes
    // last.
    const auto files = collect_ps2_state_files(sstates);
    for (const auto& file : *files) {
        if (file.string().find(".03.") != std::string::npos) last_of_slot_3 = file.string();
    }
    EXPECT_EQ(rows(sky)[1].file_path, last_of_slot_3);

    fs::remove_all(sstates);
    // A missing folder counts as no saves and is not an error.
    EXPECT_EQ(index_ps2_saves(app.db(), sky), 0);
    write_file(sstates);  // a file where the folder should be
    // Creating a save passes the read error on to the caller, while indexing all games carries on
    // past it and answers a total.
    EXPECT_TRUE(app.call("create_save_state", slot_arg(sky, 3)).error().starts_with("Erreur lecture sstates : "));
    EXPECT_EQ(app.call("auto_index_all_ps2_saves").json, "0");  // the failing games add nothing
    set_ps2_emulator("pcsx2-qt");                                 // no folder at all
    EXPECT_EQ(index_ps2_saves(app.db(), sky), 0);
}

TEST_F(SavesTest, GamesWithSaves) {
    const auto zeta = add_game("Zeta", "snes", roms / "Zeta.sfc");
    const auto alpha = add_game("alpha", "nes", roms / "alpha.nes");
    add_game("Sans slot", "nes", roms / "none.nes");
    const auto titled = add_game("zzz", "gba", roms / "zzz.gba");
    app.exec("INSERT INTO metadata (game_id, title) VALUES (" + std::to_string(titled) + ", 'Beta')");
    write_file(tmp.path() / "a", "12345");
    write_file(tmp.path() / "b", "12");
    add_row(zeta, 0, tmp.path() / "a");
    add_row(zeta, 1, tmp.path() / "b");
    // Slot 1 has two rows and both count: state_count is 3, and the size is 5 + 2 + 5 = 12.
    add_row(zeta, 1, tmp.path() / "a");
    add_row(alpha, 0, tmp.path() / "gone");
    add_row(titled, 0, tmp.path() / "b");

    const auto listed = app.call("list_games_with_saves").value();
    // Sorted by the shown title in byte order, so Beta and Zeta precede alpha. The metadata title
    // stands in for zzz, a missing file adds 0 bytes, and Sans slot is left out because it has no
    // rows.
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(fmt::format(
        R"([{{"game_id":{},"title":"Beta","console_id":"gba","state_count":1,"total_size":2}},)"
        R"({{"game_id":{},"title":"Zeta","console_id":"snes","state_count":3,"total_size":12}},)"
        R"({{"game_id":{},"title":"alpha","console_id":"nes","state_count":1,"total_size":0}}])",
        titled, zeta, alpha));
    EXPECT_EQ(listed, expected);
}

TEST_F(SavesTest, SavesFolderSize) {
    EXPECT_EQ(app.call("get_saves_folder_size").json, "0.0");
    struct Case {
        std::uint64_t bytes;
        double mebibytes;
    } cases[] = {{1048576, 1.0}, {5242, 0.0}, {5243, 0.01}, {0, 0.0}, {1572864, 1.5}, {10 * 1048576 + 5243, 10.01}};
    // The border for two decimals is 5242.88 bytes. 5242 rounds down to 0.0 and 5243 rounds up to
    // 0.01, and adding 10 MiB to the latter gives 10.01.
    for (const auto& c : cases) EXPECT_EQ(mebibytes_two_decimals(c.bytes), c.mebibytes) << c.bytes;

    const auto data = app.home().data_dir();
    write_file(data / "saves" / "game.srm", std::string(524288, 's'));
    write_file(data / "states" / "snes" / "abc_slot0.state", std::string(262144, 'a'));
    write_file(data / "states" / "deep" / "er" / "x.state", std::string(262144, 'b'));
    write_file(data / "db" / "other", std::string(1048576, 'o'));  // outside both folders
    // This link leads back to a folder above itself, so a walk that followed it would count the
    // same files again.
    fs::create_directory_symlink(data / "states", data / "states" / "snes" / "loop");
    fs::create_symlink(data / "missing", data / "saves" / "dangling");
    write_file(tmp.path() / "elsewhere" / "big", std::string(3 * 1048576, 'e'));
    fs::create_directory_symlink(tmp.path() / "elsewhere", data / "saves" / "linked");
    // The game.srm file and the two states add up to 1048576 bytes. Following the linked folder
    // would add 3 MiB, and a failure on the dangling link would give an error.
    EXPECT_EQ(app.call("get_saves_folder_size").json, "1.0");
    EXPECT_EQ(directory_size_bytes(data / "absent"), 0u);
}

TEST_F(SavesTest, PoisonedLockIsAnswered) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    // Done after add_game, which needs a working lock itself.
    app.db().conn().poison();
    for (const auto& [command, payload] : std::vector<std::pair<std::string, std::string>>{
             {"create_save_state", slot_arg(game, 1)},
             {"load_save_state", slot_arg(game, 1)},
             {"list_save_states", game_arg(game)},
             {"delete_save_state", R"({"id":1})"},
             {"delete_all_save_states", game_arg(game)},
             {"list_games_with_saves", "{}"},
             {"auto_index_all_ps2_saves", "{}"},
         }) {
        // The full text is compared, so each command has to report the lock failure itself and not
        // some later error about the game or slot.
        EXPECT_EQ(app.call(command, payload).error(), poisoned) << command;
    }
    // This command answers normally because it measures files and does not need the connection.
    EXPECT_EQ(app.call("get_saves_folder_size").json, "0.0");
}

}  // namespace
}  // namespace korvane
