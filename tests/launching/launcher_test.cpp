/*
 * Launches games through the dispatcher and checks the emulator's command line, the session rows,
 * the play totals and the save states that result. Most tests run a fake emulator steered by
 * KORVANE_FAKE_ environment variables, which writes a record of how it was started; the later ones
 * run an installed RetroArch. A typical test adds a game, sets the mode, calls launch_game, waits
 * for the record, moves the fake clock, lets the emulator end and polls get_launch_status. That
 * last call matters: asking for the status is what closes a finished play, so the rows are read
 * after it has answered idle.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "library/emulator_overrides.h"
#include "launching/launcher.h"
#include "launching/play_recovery.h"
#include "saves/save_slots.h"
#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "testkit/headless_play.h"
#include "testkit/mounts.h"
#include "testkit/real_retroarch.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestApp;

// Fingerprints given to games through file_hash. The program names its own copy of a state after
// them, as in gb/ followed by md5_a and "_slot4.state", so two games with the same file name keep
// separate copies.
constexpr const char* md5_a = "0123456789abcdef0123456789abcdef";
constexpr const char* md5_b = "fedcba9876543210fedcba9876543210";

// A monotonic clock the test moves by hand; it counts how often it was read.
class FakeClock {
public:
    // The returned function keeps a pointer to this clock, so the clock must outlive the launch
    // environment's use of it.
    platform::MonotonicClock function() {
        return [this] {
            reads_.fetch_add(1);
            return platform::MonotonicInstant(std::chrono::nanoseconds(now_.load()));
        };
    }
    // The argument counts from the clock's start, not from its last value: set(90s) reads as 1000h
    // plus 90s. Going back with set(0s) is allowed between plays, since a duration is the
    // difference of two readings.
    void set(std::chrono::nanoseconds since_start) { now_.store((base_ + since_start).count()); }
    int reads() const { return reads_.load(); }

private:
    // Starting far from zero exposes a reading taken for a duration: it would show up as at least
    // 3,600,000 seconds.
    std::chrono::nanoseconds base_ = 1000h;
    // Atomic, as is the counter, because the launcher takes the exit instant while the test's
    // thread is merely waiting, without calling a command.
    std::atomic<std::int64_t> now_{std::chrono::nanoseconds(1000h).count()};
    std::atomic<int> reads_{0};
};

using test::ScopedEnv;
using test::wait_until;

// The temporary stream closes at the end of the statement, so the content is complete when the
// function returns. An existing file is replaced.
void write_file(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What the fake emulator wrote about itself.
struct Record {
    std::vector<std::string> args;  // argv[0] first
    // The file descriptors open in the emulator when it started.
    std::set<int> fds;
    std::vector<std::string> env;
};

// Doubles as a wait for the emulator to be running. It is satisfied by a record left from an
// earlier start, so a test that launches twice and needs the second record removes the file in
// between.
Record read_record(const fs::path& path) {
    EXPECT_TRUE(wait_until([&] { return fs::exists(path); })) << "the fake emulator wrote no record";
    Record record;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Each line carries its kind as a prefix: "fd 2" puts 2 into fds, and a line with another
        // prefix is ignored.
        if (line.starts_with("arg ")) record.args.push_back(line.substr(4));
        if (line.starts_with("fd ")) record.fds.insert(std::stoi(line.substr(3)));
        if (line.starts_with("env ")) record.env.push_back(line.substr(4));
    }
    return record;
}

// One play. ended_at has no value while it is open, and duration is in whole seconds.
struct SessionRow {
    std::int64_t game_id;
    std::optional<std::string> ended_at;
    std::int64_t duration;
    std::string core_used;
};

// The counters a finished play adds to. last_played_at has no value until a play has been counted.
struct GameTotals {
    std::int64_t play_count;
    std::int64_t total_play_time;
    std::optional<std::string> last_played_at;
};

// A RetroArch folder beside a pretend executable whose program is the fake emulator, a private PATH-less
// host, and helpers to add games and read back sessions.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        exe_dir = tmp.path() / "install" / "usr" / "lib" / "bin";
        retroarch_dir = exe_dir / "retroarch";
        fs::create_directories(exe_dir);
        make_retroarch_folder(retroarch_dir);
        app.state().launch->environment.host = [this] {
            // Counting the lookups lets a test prove that a standalone override starts without
            // searching for RetroArch at all.
            ++host_reads;
            return host;
        };
        app.state().launch->environment.clock = clock.function();
        clock.set(0s);
    }

    // Ends an emulator a failed test left running while the fixture's members still exist: the
    // launch state holds functions that point at this fixture and at its clock. With nothing
    // running the call is harmless.
    void TearDown() override { app.call("stop_game"); }

    // Back to one game-less library and the RetroArch folder beside the executable.
    void reset_fixture() {
        // The settings table is left alone. Removing install also clears the candidate three
        // levels above exe_dir, which is install/retroarch.
        app.exec("DELETE FROM sessions; DELETE FROM games; DELETE FROM emulator_overrides;");
        fs::remove_all(tmp.path() / "install");
        fs::remove_all(tmp.path() / "roms");
        fs::create_directories(exe_dir);
        make_retroarch_folder(retroarch_dir);
        // Put back because two of the failure cases replace it.
        host.executable_path = [this]() -> std::expected<fs::path, std::string> { return exe_dir / "korvane"; };
    }

    // The folder must not hold a program yet, since creating a link over an existing name throws.
    // The system folder stays empty: a ps1 game is refused until a test adds the BIOS.
    void make_retroarch_folder(const fs::path& folder) {
        fs::create_directories(folder / "system");
        fs::create_symlink(KORVANE_HELPER_fake_emulator, folder / "retroarch");
        write_file(folder / "cores" / "gambatte_libretro.so");
        write_file(folder / "cores" / "mednafen_psx_hw_libretro.so");
    }

    // With create_file false the library has a row whose file does not exist, which is how a
    // vanished ROM is arranged.
    std::int64_t add_game(const std::string& console, const fs::path& rom, bool create_file = true) {
        if (create_file) write_file(rom, "rom");
        return test::add_game(app, {.file_path = rom.string(), .console_id = console});
    }

    std::int64_t add_gb_game() { return add_game("gb", tmp.path() / "roms" / "Tetris.gb"); }

    // Two games whose files have one name in two folders, with the fingerprints md5_a and md5_b.
    std::pair<std::int64_t, std::int64_t> add_same_stem_games() {
        // RetroArch names states after the content's stem, so both games write Same.state1 and the
        // like in the one states folder.
        const auto a = add_game("gb", tmp.path() / "roms" / "a" / "Same.gb");
        const auto b = add_game("gb", tmp.path() / "roms" / "b" / "Same.gb");
        app.exec(fmt::format("UPDATE games SET file_hash = '{}' WHERE id = {}", md5_a, a));
        app.exec(fmt::format("UPDATE games SET file_hash = '{}' WHERE id = {}", md5_b, b));
        return {a, b};
    }

    void set_override(const std::string& console, const std::string& path, const std::string& extra_args) {
        // The guard holds the database lock until the function returns; a caller must not hold it
        // already.
        auto conn = app.db().lock();
        auto insert = (**conn).prepare("INSERT INTO emulator_overrides VALUES (?1, ?2, ?3)");
        EXPECT_TRUE(insert && insert->bind_all(console, path, extra_args) && insert->execute());
    }

    std::vector<SessionRow> sessions() {
        std::vector<SessionRow> rows;
        auto conn = app.db().lock();
        // Ordered by id, so the last element is the newest play.
        auto query = (**conn).prepare("SELECT game_id, ended_at, duration, core_used FROM sessions ORDER BY id");
        while (query && *query->step()) {
            rows.push_back({*query->integer(0), *query->optional_text(1), *query->integer(2), *query->text(3)});
        }
        return rows;
    }

    // Expects the game's row to exist.
    GameTotals totals(std::int64_t game_id) {
        auto conn = app.db().lock();
        auto query = (**conn).prepare("SELECT play_count, total_play_time, last_played_at FROM games WHERE id = ?1");
        EXPECT_TRUE(query && query->bind_all(game_id) && *query->step());
        return {*query->integer(0), *query->integer(1), *query->optional_text(2)};
    }

    // Not a passive read: it closes a play whose emulator has ended, and it hands over an error
    // one time, after which the answer is idle.
    std::string status() { return app.call("get_launch_status").json; }
    void play(std::int64_t game, const std::function<void()>& during_play);

    // Because an error is told once and then gives way to idle, this wait also succeeds after a
    // failed start. A test interested in the error has to poll status itself.
    void wait_for_idle() {
        EXPECT_TRUE(wait_until([&] { return status() == "\"idle\""; }));
    }

    fs::path record_path() const { return tmp.path() / "record.txt"; }
    std::string session_config() const { return test::read_file(app.home().data_dir() / "retroarch_session.cfg"); }
    // The --entryslot argument the last emulator was started with; "" without one.
    std::string entry_slot_argument() const {
        // Meant for use after play(), whose emulator has already ended, so the record is that of
        // the latest start.
        const auto args = read_record(record_path()).args;
        const auto found = std::find_if(args.begin(), args.end(),
                                        [](const std::string& arg) { return arg.starts_with("--entryslot="); });
        return found == args.end() ? std::string() : *found;
    }

    // Declared first, since host and record_env below are initialized from its path.
    test::TempDir tmp;
    TestApp app;
    FakeClock clock;
    fs::path exe_dir;
    fs::path retroarch_dir;
    int host_reads = 0;
    // exe_dir is read when the function is called, after SetUp or a test has set it.
    HostLocations host{[this]() -> std::expected<fs::path, std::string> { return exe_dir / "korvane"; },
                       "",
                       tmp.path() / "config" / "retroarch",
                       tmp.path() / "no-cores",
                       tmp.path(),
                       tmp.path() / "skeleton.cfg"};
    // The emulator inherits this variable from the test process and writes its record at that
    // path.
    ScopedEnv record_env{"KORVANE_FAKE_RECORD", (tmp.path() / "record.txt").string()};
};

// Walks the fullscreen setting through five values, of which exactly "true" adds the flag: another
// case, a leading space or an absent row leaves it out. Arguments, descriptors, environment and
// session configuration are checked on each start.
TEST_F(LauncherTest, StartsRetroArchWithItsCommandLine) {
    struct Case {
        std::optional<std::string> fullscreen;  // none: no row
        bool expect_fullscreen;
    } cases[] = {{"true", true}, {"false", false}, {"True", false}, {" true", false}, {std::nullopt, false}};
    const auto game = add_gb_game();
    ScopedEnv mode("KORVANE_FAKE_MODE", "exit:0");  // a play that ends well at once is a play
    ScopedEnv marker("KORVANE_MARKER", "inherited");
    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec on purpose

    for (const auto& c : cases) {
        SCOPED_TRACE(c.fullscreen.value_or("(no row)"));
        // Without this, read_record would return at once with the previous case's arguments.
        fs::remove(record_path());
        app.exec("DELETE FROM settings WHERE key = 'fullscreen'");
        if (c.fullscreen) app.exec("INSERT INTO settings VALUES ('fullscreen', '" + *c.fullscreen + "')");

        auto launched = app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}");
        ASSERT_TRUE(launched.ok) << launched.json;
        const auto session = sessions().back();
        // Rows are not deleted in this test, so the newest session's id equals their number.
        const auto session_id = sessions().size();
        EXPECT_EQ(launched.json, fmt::format(R"({{"running":{{"game_id":{},"session_id":{}}}}})", game, session_id));

        const auto data = app.home().data_dir();
        // The order is part of the check, and other tests index into it: 0 is the program, 2 the
        // core, 3 the content and 5 the appended configurations. RetroArch splits that last one at
        // '|' and lets later files win, so the session's file comes second.
        std::vector<std::string> expected = {
            (retroarch_dir / "retroarch").string(),
            "-L",
            (retroarch_dir / "cores" / "gambatte_libretro.so").string(),
            (tmp.path() / "roms" / "Tetris.gb").string(),
            "--appendconfig",
            (retroarch_dir / "retroarch.cfg").string() + "|" + (data / "retroarch_session.cfg").string(),
            "-s",
            (data / "saves").string(),
            "-S",
            (data / "states").string()};
        if (c.expect_fullscreen) expected.push_back("--fullscreen");
        expected.push_back("--verbose");
        const auto record = read_record(record_path());
        EXPECT_EQ(record.args, expected);
        // The descriptor opened above without close-on-exec must not reach the emulator, which
        // should see its standard streams alone.
        EXPECT_EQ(record.fds, (std::set<int>{0, 1, 2}));
        EXPECT_NE(std::find(record.env.begin(), record.env.end(), "KORVANE_MARKER=inherited"), record.env.end());
        EXPECT_TRUE(fs::is_directory(data / "saves") && fs::is_directory(data / "states"));
        const auto session_config = test::read_file(data / "retroarch_session.cfg");
        // Each line is searched for with its newline, so that a longer value beginning the same
        // way does not match.
        for (const std::string& line :
             {fmt::format("savestate_directory = \"{}\"", (data / "states").string()),
              fmt::format("savefile_directory = \"{}\"", (data / "saves").string()),
              std::string("savestates_in_content_dir = \"false\""), std::string("sort_savestates_enable = \"false\""),
              std::string("savestate_auto_load = \"false\"")}) {
            EXPECT_NE(session_config.find(line + "\n"), std::string::npos) << line;
        }
        EXPECT_EQ(session.core_used, "gambatte_libretro.so");
        // The clock has not moved since the launch, so the play lasts zero seconds and is still
        // counted.
        EXPECT_EQ(session.duration, 0);
        wait_for_idle();
    }
    ::close(leaked);
    // One per case: an emulator ending at once with exit code 0 has been played.
    EXPECT_EQ(totals(game).play_count, 5);
}

// Each case builds a fresh installation, breaks one thing and launches. Whatever the failure, the
// status must be idle afterwards. The cases also fix the order of the checks: the game row, then
// the ROM, then whether the console has a core, and the RetroArch folder after that.
TEST_F(LauncherTest, FailedLaunchesAnswerTheirErrorAndLeaveNoTrace) {
    const fs::path gb_rom = tmp.path() / "roms" / "Tetris.gb";
    struct Case {
        const char* name;
        std::function<std::int64_t()> arrange;  // answers the game id to launch
        std::string rejection;
    };
    // The poisoned lock comes last because it disables the database that reset_fixture needs for
    // the next case.
    const Case cases[] = {
        {"no such game", [] { return 999; }, R"({"type":"GameNotFound"})"},
        {"rom vanished", [&] { return add_game("gb", gb_rom, false); }, R"({"type":"RomNotFound"})"},
        {"console written in upper case",
         [&] {
             fs::remove_all(retroarch_dir);  // would be RetroArchNotFound had anything been looked up
             return add_game("GB", gb_rom);
         },
         R"({"type":"CoreNotFound"})"},
        {"no RetroArch anywhere",
         [&] {
             fs::remove_all(retroarch_dir);
             return add_gb_game();
         },
         R"({"type":"RetroArchNotFound"})"},
        {"first existing candidate lacks the program",
         [&] {
             fs::remove_all(retroarch_dir);
             // The search settles on the first candidate folder that exists. This one holds no
             // program, so the launch fails although the folder three levels up is complete.
             fs::create_directories(exe_dir / "RetroArch");
             make_retroarch_folder(exe_dir / ".." / ".." / ".." / "retroarch");
             return add_gb_game();
         },
         R"({"type":"RetroArchNotFound"})"},
        {"core file missing",
         [&] {
             fs::remove(retroarch_dir / "cores" / "gambatte_libretro.so");
             return add_gb_game();
         },
         R"({"type":"CoreNotFound"})"},
        {"ps1 without its BIOS", [&] { return add_game("ps1", tmp.path() / "roms" / "Game.bin"); },
         R"({"type":"BiosMissing","message":"scph5501.bin"})"},
        {"ps1 with a folder named like its BIOS",
         [&] {
             // The BIOS must be a regular file; a folder of the right name is refused just like an
             // absent one.
             fs::create_directories(retroarch_dir / "system" / "scph5501.bin");
             return add_game("ps1", tmp.path() / "roms" / "Game.bin");
         },
         R"({"type":"BiosMissing","message":"scph5501.bin"})"},
        {"override program missing",
         [&] {
             set_override("gb", (tmp.path() / "nowhere" / "emu").string(), "");
             return add_gb_game();
         },
         R"({"type":"StandaloneNotFound"})"},
        {"executable path unknown",
         [&] {
             host.executable_path = []() -> std::expected<fs::path, std::string> {
                 return std::unexpected(std::string("No such file or directory (os error 2)"));
             };
             return add_gb_game();
         },
         R"j({"type":"LaunchFailed","message":"Impossible de trouver l'exécutable : No such file or directory (os error 2)"})j"},
        {"executable without a parent folder",
         [&] {
             // A bare file name has an empty parent path, so there is no folder to search beside
             // it.
             host.executable_path = []() -> std::expected<fs::path, std::string> { return fs::path("korvane"); };
             return add_gb_game();
         },
         R"({"type":"LaunchFailed","message":"Dossier parent introuvable"})"},
        {"RetroArch cannot be started",
         [&] {
             // A folder in place of the program passes the lookup but cannot be executed, which
             // the system reports as error 13. The failure thus arises at the start itself, not in
             // the search.
             fs::remove(retroarch_dir / "retroarch");
             fs::create_directories(retroarch_dir / "retroarch");
             return add_gb_game();
         },
         R"j({"type":"LaunchFailed","message":"Impossible de lancer RetroArch : Permission denied (os error 13)"})j"},
        {"standalone emulator cannot be started",
         [&] {
             // Written without execute permission, so the file is found and the attempt to run it
             // fails with error 13.
             write_file(tmp.path() / "emu" / "not-a-program");
             set_override("gb", (tmp.path() / "emu" / "not-a-program").string(), "--fast");
             return add_gb_game();
         },
         R"j({"type":"LaunchFailed","message":"Impossible de lancer l'émulateur : Permission denied (os error 13)"})j"},
        {"game row unreadable",
         [&] {
             auto game = add_gb_game();
             // A blob where text is expected makes reading the row fail, which must be reported as
             // a database error and not as an unknown game.
             app.exec("UPDATE games SET console_id = X'00' WHERE id = " + std::to_string(game));
             return game;
         },
         R"({"type":"DatabaseError","message":"Invalid column type Blob at index: 1, name: console_id"})"},
        {"database lock poisoned",
         [&] {
             auto game = add_gb_game();
             app.db().conn().poison();
             return game;
         },
         fmt::format(R"({{"type":"DatabaseError","message":"{}"}})", poisoned_lock_text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_fixture();
        const auto game = c.arrange();
        auto launched = app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}");
        EXPECT_FALSE(launched.ok);
        EXPECT_EQ(launched.error(), c.rejection);
        EXPECT_EQ(status(), "\"idle\"");
        // sessions() takes the database lock itself, so it cannot be used once that lock is
        // poisoned.
        if (c.rejection.find("DatabaseError") == std::string::npos) {
            EXPECT_TRUE(sessions().empty());
        }
    }
}

// launch_game reports a poisoned lock as its usual JSON error with type and message, while the
// other two commands answer a plain text. No session row may come of it.
TEST_F(LauncherTest, PoisonedLaunchLocksAnswerTheirTexts) {
    const auto game = add_gb_game();
    const std::string poisoned = poisoned_lock_text;
    struct Case {
        std::function<void(LaunchState&)> poison;
        const char* command;
        std::string rejection;
    } cases[] = {
        {[](LaunchState& s) { s.status.poison(); }, "launch_game",
         fmt::format(R"({{"type":"LaunchFailed","message":"{}"}})", poisoned_lock_text)},
        {[](LaunchState& s) { s.child.poison(); }, "get_launch_status", "Erreur lock process : " + poisoned},
        {[](LaunchState& s) { s.child.poison(); }, "stop_game", "Erreur lock process : " + poisoned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A fresh state for each case keeps one poisoned lock from affecting the next. It has a
        // default environment instead of the fixture's host, which does not matter here because
        // the command fails at the lock.
        app.state().launch = std::make_unique<LaunchState>();
        c.poison(*app.state().launch);
        auto answer = app.call(c.command, R"({"gameId":)" + std::to_string(game) + "}");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), c.rejection);
    }
    EXPECT_TRUE(sessions().empty());
    // Gives TearDown's stop_game a state whose locks work.
    app.state().launch = std::make_unique<LaunchState>();
}

// The JSON has a message member just for the kinds that carry a text, and quotes in that text are
// escaped there. The display sentence inserts the same text as it is.
TEST_F(LauncherTest, ErrorKindsHaveTheirJsonAndDisplayTexts) {
    using K = LaunchError::Kind;
    struct Case {
        LaunchError error;
        const char* json;
        const char* display;
    } cases[] = {
        {{K::RomNotFound, ""}, R"({"type":"RomNotFound"})", "Le fichier ROM est introuvable"},
        {{K::CoreNotFound, ""}, R"({"type":"CoreNotFound"})", "Le core émulateur est manquant"},
        {{K::BiosMissing, "scph5501.bin"},
         R"({"type":"BiosMissing","message":"scph5501.bin"})",
         "Le BIOS scph5501.bin est requis"},
        {{K::RetroArchNotFound, ""}, R"({"type":"RetroArchNotFound"})", "RetroArch est introuvable"},
        {{K::StandaloneNotFound, ""}, R"({"type":"StandaloneNotFound"})", "L'émulateur standalone est introuvable"},
        {{K::LaunchFailed, "Dossier parent introuvable"},
         R"({"type":"LaunchFailed","message":"Dossier parent introuvable"})",
         "Échec du lancement : Dossier parent introuvable"},
        {{K::AlreadyRunning, ""}, R"({"type":"AlreadyRunning"})", "Un jeu est déjà en cours"},
        {{K::GameNotFound, ""}, R"({"type":"GameNotFound"})", "Jeu introuvable dans la base de données"},
        {{K::DatabaseError, "disk \"full\""},
         R"({"type":"DatabaseError","message":"disk \"full\""})",
         "Erreur base de données : disk \"full\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launch_error_json(c.error), c.json);
        EXPECT_EQ(launch_error_display(c.error), c.display);
    }
}

// The mode makes the emulator write a marker when it is asked to quit, which tells an orderly stop
// from a kill.
TEST_F(LauncherTest, SecondLaunchWhileRunningIsRefusedAndStopEndsThePlay) {
    const auto game = add_gb_game();
    const auto marker = tmp.path() / "terminated";
    ScopedEnv mode("KORVANE_FAKE_MODE", "wait-term:" + marker.string());
    const std::string payload = R"({"gameId":)" + std::to_string(game) + "}";
    EXPECT_EQ(status(), "\"idle\"");
    ASSERT_TRUE(app.call("launch_game", payload).ok);
    read_record(record_path());  // running and its handler installed
    const std::string running = fmt::format(R"({{"running":{{"game_id":{},"session_id":1}}}})", game);

    auto second = app.call("launch_game", payload);
    EXPECT_EQ(second.error(), R"({"type":"AlreadyRunning"})");
    EXPECT_EQ(status(), running);
    // The refused launch must not have opened a second session, nor closed the first.
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_FALSE(sessions()[0].ended_at);

    clock.set(90s);
    // Capturing starts after the launch, so the list below holds the messages of the stop alone.
    test::LogCapture logs;
    auto stopped = app.call("stop_game");
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.json, "null");
    EXPECT_TRUE(fs::exists(marker)) << "the emulator was not asked to quit";
    EXPECT_EQ(status(), "\"idle\"");
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_TRUE(sessions()[0].ended_at);
    EXPECT_EQ(sessions()[0].duration, 90);
    EXPECT_EQ(totals(game).play_count, 1);
    EXPECT_EQ(totals(game).total_play_time, 90);
    EXPECT_EQ(
        logs.messages("korvane_lib::launcher"),
        (std::vector<std::string>{"RetroArch arrêté par l'utilisateur", "Session 1 finalisée — jeu 1, durée 90s"}));
}

// The grace period is cut to 200 ms so that the kill following an ignored request comes quickly. A
// killed emulator still leaves a closed and counted play.
TEST_F(LauncherTest, EmulatorIgnoringTheQuitRequestIsKilled) {
    const auto game = add_gb_game();
    ScopedEnv mode("KORVANE_FAKE_MODE", "ignore-term");
    app.state().launch->environment.stop_grace = 200ms;
    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").ok);
    // Waits until the emulator is running. Asked to quit earlier, it might end from the request
    // itself and the kill would go untested.
    read_record(record_path());
    EXPECT_EQ(app.call("stop_game").json, "null");
    EXPECT_EQ(status(), "\"idle\"");
    EXPECT_TRUE(sessions()[0].ended_at);
    EXPECT_EQ(totals(game).play_count, 1);
}

// Stopping is idempotent: with no play to end, it answers null just as a successful stop does.
TEST_F(LauncherTest, StopWithNothingRunningAnswersNull) {
    auto stopped = app.call("stop_game");
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.json, "null");
    EXPECT_EQ(status(), "\"idle\"");
}

// The duration runs to the instant the emulator ended, which the launcher notes by itself, not to
// the moment somebody asks for the status.
TEST_F(LauncherTest, PlayTimeEndsWhenTheEmulatorExitsAndIsCountedOnce) {
    const auto game = add_gb_game();
    const auto release = tmp.path() / "release";
    ScopedEnv mode("KORVANE_FAKE_MODE", "wait-file:" + release.string());
    test::LogCapture logs;
    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").ok);
    read_record(record_path());
    // Taken once the emulator is running, so the next increase of the count is the reading made at
    // its exit.
    const int reads_at_start = clock.reads();

    // Set before the emulator is released. At 59.9 seconds the play must be stored as 59:
    // fractions are dropped, not rounded.
    clock.set(59900ms);
    write_file(release);
    ASSERT_TRUE(wait_until([&] { return clock.reads() > reads_at_start; })) << "the exit instant was not taken";
    // Had the status call supplied the end time, the duration would be 18,000 seconds.
    clock.set(5h);  // the status is asked long after the exit

    EXPECT_EQ(status(), "\"idle\"");
    // The second call must find the play already closed; otherwise the totals below would be
    // doubled.
    EXPECT_EQ(status(), "\"idle\"");
    ASSERT_EQ(sessions().size(), 1u);
    const auto session = sessions()[0];
    EXPECT_EQ(session.duration, 59);
    const auto game_totals = totals(game);
    EXPECT_EQ(game_totals.play_count, 1);
    EXPECT_EQ(game_totals.total_play_time, 59);
    // The game's row and the session's row receive the same timestamp, not two separate readings
    // of the time.
    EXPECT_EQ(game_totals.last_played_at, session.ended_at);
    const auto rom = (tmp.path() / "roms" / "Tetris.gb").string();
    EXPECT_EQ(logs.messages("korvane_lib::launcher"),
              (std::vector<std::string>{
                  fmt::format("Lancement RetroArch : {} -L {} \"{}\"", (retroarch_dir / "retroarch").string(),
                              (retroarch_dir / "cores" / "gambatte_libretro.so").string(), rom),
                  "Session 1 créée pour le jeu 1", "RetroArch lancé avec succès — session 1", "RetroArch s'est fermé",
                  "Session 1 finalisée — jeu 1, durée 59s"}));
}

// The fake clock stands still, so each exit falls inside the start window, and a nonzero exit code
// there means the game did not start. The text told is the line marked [ERROR], failing that the
// last line that is not blank, and failing that the exit code.
TEST_F(LauncherTest, EmulatorGivingUpAtItsStartIsAFailedStartThatCountsNothing) {
    const auto game = add_gb_game();
    app.exec(fmt::format("UPDATE games SET file_hash = '{}' WHERE id = {}", md5_a, game));
    const auto states = app.home().data_dir() / "states";
    // The program's copy of slot 2, so that load_save_state has something to resume from in the
    // resumed case.
    write_file(states / "gb" / fmt::format("{}_slot2.state", md5_a), "slot 2");
    struct Case {
        const char* name;
        // Whether load_save_state is called before the launch.
        bool resumed;
        std::string mode;
        std::string error_output;
        // The reason as it stands inside the JSON answer, so quotes from the emulator's output
        // appear here with a backslash before them.
        std::string told;
    } cases[] = {
        {"RetroArch cannot load the content", false, "exit:1",
         "[INFO] [Content]: Loading content file: Tetris.gb\n[ERROR] [Content]: Failed to load content\n"
         "[INFO] [Core]: Unloading core..\n",
         "Le jeu n'a pas démarré : [ERROR] [Content]: Failed to load content"},
        {"the same on a resumed start", true, "exit:1", "[ERROR] [Content]: Failed to load content\r\n",
         "Le jeu n'a pas démarré : [ERROR] [Content]: Failed to load content"},
        {"its last line says why", false, "exit:2", "Fatal error received in: \"init_libretro_symbols()\"\n\n  \n",
         "Le jeu n'a pas démarré : Fatal error received in: \\\"init_libretro_symbols()\\\""},
        {"it says nothing", false, "exit:1", "", "Le jeu n'a pas démarré : l'émulateur s'est arrêté avec le code 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv mode("KORVANE_FAKE_MODE", c.mode);
        ScopedEnv said("KORVANE_FAKE_STDERR", c.error_output);
        if (c.resumed) {
            ASSERT_TRUE(app.call("load_save_state", fmt::format(R"({{"gameId":{},"slot":2}})", game)).ok);
        }
        ASSERT_TRUE(app.call("launch_game", fmt::format(R"({{"gameId":{}}})", game)).ok);
        std::string answer;
        // Keeps the answer inside the condition because the error is handed over once: asking
        // again after the wait would give idle.
        ASSERT_TRUE(wait_until([&] { return (answer = status()).starts_with(R"({"error")"); })) << answer;
        EXPECT_EQ(answer, R"({"error":")" + c.told + R"("})");
        EXPECT_EQ(status(), "\"idle\"");  // told once
        // The launch had opened a session, so a failed start has to take that row away again.
        EXPECT_TRUE(sessions().empty());
        const auto counted = totals(game);
        EXPECT_EQ(counted.play_count, 0);
        EXPECT_EQ(counted.total_play_time, 0);
        EXPECT_FALSE(counted.last_played_at);
        // The state placed for the resume must go with the failed start, or a later launch could
        // begin inside it.
        EXPECT_FALSE(fs::exists(states / "Tetris.state2.entry"));
    }
}

// Shows the two limits of the failed-start rule: an error code after the start window, and an
// error end that the player brought about, both count as plays.
TEST_F(LauncherTest, ErrorExitAfterTheStartOrAfterAStopIsAPlay) {
    const auto game = add_gb_game();
    const auto release = tmp.path() / "release";
    ScopedEnv mode("KORVANE_FAKE_MODE", "wait-file:" + release.string());
    ScopedEnv code("KORVANE_FAKE_EXIT_CODE", "1");
    ScopedEnv said("KORVANE_FAKE_STDERR", "[ERROR] [Audio]: Failed to initialize audio driver\n");
    ASSERT_TRUE(app.call("launch_game", fmt::format(R"({{"gameId":{}}})", game)).ok);
    read_record(record_path());
    // Exactly the window's length, the first instant that is no longer inside it.
    clock.set(app.state().launch->environment.start_window);
    write_file(release);
    wait_for_idle();
    ASSERT_EQ(sessions().size(), 1u);
    // The expected value is rounded down like the launcher's own, whatever the configured window
    // is.
    EXPECT_EQ(sessions()[0].duration,
              std::chrono::floor<std::chrono::seconds>(app.state().launch->environment.start_window).count());
    EXPECT_EQ(totals(game).play_count, 1);

    // Stopped at once, an emulator killed for ignoring the request is a play the player ended.
    ScopedEnv stubborn("KORVANE_FAKE_MODE", "ignore-term");
    app.state().launch->environment.stop_grace = 200ms;
    // Back to zero, so this play begins and ends within its start window, where an error exit of
    // the emulator's own would be a failed start.
    clock.set(0s);
    ASSERT_TRUE(app.call("launch_game", fmt::format(R"({{"gameId":{}}})", game)).ok);
    EXPECT_EQ(app.call("stop_game").json, "null");
    EXPECT_EQ(status(), "\"idle\"");
    EXPECT_EQ(totals(game).play_count, 2);
}

// The process that was started is a shell script which runs the emulator in the background and
// exits at once. The play has to last as long as the emulator, although the launcher's direct
// child is gone.
TEST_F(LauncherTest, StandaloneLauncherThatStartsTheEmulatorAndEndsIsFollowedThroughIt) {
    const auto rom = tmp.path() / "roms" / "Game.iso";
    const auto game = add_game("ps2", rom);
    const auto launcher = tmp.path() / "bin" / "emulator-launcher";
    const auto launcher_pid = tmp.path() / "launcher.pid";
    // The script notes its own process id before it starts the emulator, and passes its arguments
    // on unchanged.
    write_file(launcher, fmt::format("#!/bin/sh\necho $$ > {}\n{} \"$@\" &\nexit 0\n", launcher_pid.string(),
                                     KORVANE_HELPER_fake_emulator));
    fs::permissions(launcher, fs::perms::owner_all);
    set_override("ps2", launcher.string(), "");
    // True once the script's process has vanished or is a zombie. In the stat file the state
    // letter follows the name in parentheses, so ") Z " means it ended and has not been collected
    // yet. While the pid file cannot be read, the answer is false.
    const auto launcher_gone = [&] {
        std::ifstream in(launcher_pid);
        int pid = 0;
        if (!(in >> pid)) return false;
        const auto stat = test::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    };
    const std::string payload = fmt::format(R"({{"gameId":{}}})", game);
    const std::string running = fmt::format(R"({{"running":{{"game_id":{},"session_id":1}}}})", game);

    // Ended by itself: the play lasts until the emulator the launcher started ends.
    const auto release = tmp.path() / "release";
    {
        ScopedEnv mode("KORVANE_FAKE_MODE", "wait-file:" + release.string());
        ASSERT_TRUE(app.call("launch_game", payload).ok);
        read_record(record_path());
        ASSERT_TRUE(wait_until(launcher_gone));
        // Checked after the script's end is certain; before that, "running" would prove nothing.
        EXPECT_EQ(status(), running);
        EXPECT_EQ(app.call("launch_game", payload).error(), R"({"type":"AlreadyRunning"})");
        clock.set(75s);
        write_file(release);
        wait_for_idle();
    }
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_EQ(sessions()[0].duration, 75);
    EXPECT_EQ(totals(game).play_count, 1);

    // Stopped: the emulator the launcher started is the one asked to quit.
    const auto marker = tmp.path() / "terminated";
    ScopedEnv mode("KORVANE_FAKE_MODE", "wait-term:" + marker.string());
    // Both files are left from the first half and would satisfy the waits below before the new
    // processes exist.
    fs::remove(record_path());
    fs::remove(launcher_pid);
    clock.set(0s);
    ASSERT_TRUE(app.call("launch_game", payload).ok);
    read_record(record_path());
    ASSERT_TRUE(wait_until(launcher_gone));
    EXPECT_TRUE(app.call("stop_game").ok);
    // The marker is written by the emulator, so the request reached it and not merely the script
    // that had started it.
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(status(), "\"idle\"");
    EXPECT_EQ(totals(game).play_count, 2);
}

// Loading the state succeeds, since it just prepares the resume. The refusal comes at the launch,
// when it is known that a standalone emulator would be used and cannot read RetroArch's states.
TEST_F(LauncherTest, ResumeIsRefusedForAConsoleOfAStandaloneEmulator) {
    const auto game = add_gb_game();
    app.exec(fmt::format("UPDATE games SET file_hash = '{}' WHERE id = {}", md5_a, game));
    write_file(app.home().data_dir() / "states" / "gb" / fmt::format("{}_slot1.state", md5_a), "slot 1");
    set_override("gb", KORVANE_HELPER_fake_emulator, "");
    const auto loaded = app.call("load_save_state", fmt::format(R"({{"gameId":{},"slot":1}})", game));
    ASSERT_TRUE(loaded.ok) << loaded.json;
    const auto refused = app.call("launch_game", fmt::format(R"({{"gameId":{}}})", game));
    EXPECT_EQ(refused.error(), R"({"type":"LaunchFailed","message":"Reprise impossible : l'émulateur standalone de )"
                               R"(cette console ne peut pas charger une sauvegarde de RetroArch"})");
    EXPECT_FALSE(fs::exists(record_path())) << "the emulator was started";
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(status(), "\"idle\"");
    // The refusal used the resume up: the next start is a plain one.
    EXPECT_TRUE(app.call("launch_game", fmt::format(R"({{"gameId":{}}})", game)).ok);
    wait_for_idle();
    EXPECT_EQ(totals(game).play_count, 1);
}

// RetroArch leaves Tetris.state4 in the shared states folder. When the play is closed, the slot is
// copied under the console's folder with the fingerprint in its name, and that copy is what the
// list reports.
TEST_F(LauncherTest, SaveStatesWrittenDuringPlayAreIndexedOnceItEnds) {
    const auto game = add_gb_game();
    app.exec("UPDATE games SET file_hash = '" + std::string(md5_a) + "' WHERE id = " + std::to_string(game));
    const auto states = app.home().data_dir() / "states";
    const auto release = tmp.path() / "release";
    ScopedEnv mode("KORVANE_FAKE_MODE", "wait-file:" + release.string());
    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").ok);
    // Written after the launch, so its date falls within the play.
    write_file(states / "Tetris.state4", "saved in play");
    write_file(release);
    wait_for_idle();

    auto listed = app.call("list_save_states", R"({"gameId":)" + std::to_string(game) + "}").value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["slot"], 4);
    EXPECT_EQ(listed[0]["file_path"], (states / "gb" / (std::string(md5_a) + "_slot4.state")).string());
    // The length of "saved in play", 13 bytes.
    EXPECT_EQ(listed[0]["file_size"], 13);
}

// Plays one game with the fake emulator; during_play runs while it runs, like a player saving.
void LauncherTest::play(std::int64_t game, const std::function<void()>& during_play) {
    const auto release = tmp.path() / "release";
    // A release file from the previous play would make the new emulator end at once.
    fs::remove(release);
    ScopedEnv mode("KORVANE_FAKE_MODE", "wait-file:" + release.string());
    // A failed assertion leaves this function but not the test that called it.
    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").ok);
    // Runs once launch_game has answered and before the emulator is released, so files placed for
    // the start can be inspected here and files written here belong to the play.
    during_play();
    write_file(release);
    wait_for_idle();
}

// Both games share RetroArch's Same.state1, so attribution depends on which game was being played
// when the file was written. The two games are played in turn, with and without saving, to see
// that neither copy replaces the other.
TEST_F(LauncherTest, SameStemGamesKeepTheirOwnStates) {
    const auto [a, b] = add_same_stem_games();
    const auto states = app.home().data_dir() / "states";
    // Reads the program's own copy of a slot, as opposed to RetroArch's file of the common name.
    const auto copy = [&](const char* md5, int slot) {
        return test::read_file(states / "gb" / fmt::format("{}_slot{}.state", md5, slot));
    };
    const auto save_slot_1 = [&](const std::string& content) {
        return [&states, content] { write_file(states / "Same.state1", content); };
    };
    const auto slots = [&](std::int64_t game) {
        return app.call("list_save_states", R"({"gameId":)" + std::to_string(game) + "}").value().size();
    };

    play(a, save_slot_1("A's state"));
    EXPECT_EQ(copy(md5_a, 1), "A's state");
    play(b, [] {});  // RetroArch's Same.state1 is A's: B takes nothing
    EXPECT_EQ(slots(b), 0u);
    play(b, save_slot_1("B's state"));
    EXPECT_EQ(copy(md5_b, 1), "B's state");
    play(a, [] {});  // and A does not take B's
    EXPECT_EQ(copy(md5_a, 1), "A's state");
    EXPECT_EQ(slots(a), 1u);
    EXPECT_EQ(slots(b), 1u);

    // Resuming A from its slot 1 and playing on leaves every copy as it was and uses the entry state up; B,
    // played next, does not start inside A's state.
    const auto entry = states / "Same.state1.entry";
    // The request is remembered by the program and handed to the next launch, where the entry
    // state and the --entryslot argument are produced.
    ASSERT_TRUE(app.call("load_save_state", fmt::format(R"({{"gameId":{},"slot":1}})", a)).ok);
    EXPECT_FALSE(fs::exists(entry));  // written only once the launch is accepted
    // RetroArch loads the entry state at its start, so the file must be in place while the
    // emulator runs and hold A's content, although the last Same.state1 written was B's.
    play(a, [&] { EXPECT_EQ(test::read_file(entry), "A's state"); });
    EXPECT_EQ(entry_slot_argument(), "--entryslot=1");
    EXPECT_FALSE(fs::exists(entry));
    play(b, [&] { EXPECT_FALSE(fs::exists(entry)); });
    EXPECT_EQ(entry_slot_argument(), "");
    EXPECT_TRUE(session_config().find("savestate_auto_load = \"false\"") != std::string::npos);
    EXPECT_EQ(copy(md5_a, 1), "A's state");
    EXPECT_EQ(copy(md5_b, 1), "B's state");
}

// A disc of several tracks is started on its cue sheet, and RetroArch names the disc's states after it.
TEST_F(LauncherTest, MultiTrackDiscStatesAndResumeFileAreNamedAfterItsCueSheet) {
    // A ps1 launch is refused without this file.
    write_file(retroarch_dir / "system" / "scph5501.bin");
    const auto disc = tmp.path() / "roms" / "Vast Quest (USA)";
    const auto track = add_game("ps1", disc / "Vast Quest (USA) (Track 1).bin");
    app.exec(fmt::format("UPDATE games SET file_hash = '{}' WHERE id = {}", md5_a, track));
    write_file(disc / "Vast Quest (USA) (Track 2).bin");
    // The sheet is tied to the track by its FILE lines, since the names differ.
    test::write_file(disc / "Vast Quest (USA).cue",
                     "FILE \"Vast Quest (USA) (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                     "FILE \"Vast Quest (USA) (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n");
    const auto states = app.home().data_dir() / "states";
    const auto slots = [&] { return app.call("list_save_states", fmt::format(R"({{"gameId":{}}})", track)).value(); };

    play(track, [&] {
        write_file(states / "Vast Quest (USA).state1", "saved in play");
        write_file(states / "Vast Quest (USA).state2", "saved by hand");
        // Slot 2 is taken by an explicit request during the play and slot 1 by the indexing that
        // follows it. The two ways must agree on the name, and slot 2 must not be listed twice.
        EXPECT_TRUE(app.call("create_save_state", fmt::format(R"({{"gameId":{},"slot":2}})", track)).ok);
    });
    ASSERT_EQ(slots().size(), 2u);
    EXPECT_EQ(slots()[0]["slot"], 1);
    EXPECT_EQ(test::read_file(states / "ps1" / fmt::format("{}_slot1.state", md5_a)), "saved in play");

    ASSERT_TRUE(app.call("load_save_state", fmt::format(R"({{"gameId":{},"slot":1}})", track)).ok);
    play(track, [&] {
        EXPECT_EQ(test::read_file(states / "Vast Quest (USA).state1.entry"), "saved in play");
        // The track's own stem would be the wrong name: RetroArch would not look there.
        EXPECT_FALSE(fs::exists(states / "Vast Quest (USA) (Track 1).state1.entry"));
    });
    EXPECT_FALSE(fs::exists(states / "Vast Quest (USA).state1.entry"));
}

// The program killed while RetroArch plays on: what the player saves then is the game's, at the next start and
// at the game's next launch; a same-stem game played meanwhile takes none of it.
TEST_F(LauncherTest, ProgressSavedWhileTheProgramWasNotWatchingIsIndexed) {
    const auto [a, b] = add_same_stem_games();
    const auto states = app.home().data_dir() / "states";
    const auto copy = [&](int slot) {
        return test::read_file(states / "gb" / fmt::format("{}_slot{}.state", md5_a, slot));
    };
    const auto slots = [&](std::int64_t game) {
        return app.call("list_save_states", fmt::format(R"({{"gameId":{}}})", game)).value().size();
    };
    // Separate from the release file play() uses, because A's emulator goes on running after its
    // launch state has been dropped.
    const auto release = tmp.path() / "release-a";
    {
        ScopedEnv mode("KORVANE_FAKE_MODE", "wait-file:" + release.string());
        ASSERT_TRUE(app.call("launch_game", fmt::format(R"({{"gameId":{}}})", a)).ok);
        // The mode variable is restored at the end of this block, so the emulator has to be
        // running with its own copy of the environment first.
        read_record(record_path());
    }
    // Killed: its launch state is gone, A's RetroArch plays on and the player saves.
    app.state().launch = std::make_unique<LaunchState>();
    // The new state starts with a default environment, so the test's host must be given again
    // before another launch.
    app.state().launch->environment.host = [this] { return host; };
    write_file(states / "Same.state3", "saved unwatched");

    // Closes the session left open, counts it and copies what was saved meanwhile.
    recover_unwatched_plays(app.db());  // the next start
    EXPECT_EQ(copy(3), "saved unwatched");
    EXPECT_TRUE(sessions()[0].ended_at);
    EXPECT_EQ(totals(a).play_count, 1);

    // The recovered play is over: what A's RetroArch writes after the restart is not taken for it, and RetroArch's
    // own file is left where it is.
    fs::last_write_time(states / "gb" / fmt::format("{}_slot3.state", md5_a), fs::file_time_type::clock::now() - 1h);
    write_file(states / "Same.state3", "saved after the restart");
    write_file(release);  // the player quits A's RetroArch
    fs::remove(record_path());
    // Checked while the game runs, so that an indexing done at the launch would be noticed too.
    play(a, [&] { EXPECT_EQ(copy(3), "saved unwatched"); });
    EXPECT_EQ(test::read_file(states / "Same.state3"), "saved after the restart");
    // A's leftover Same.state3 lies in the same folder during this play, and B must end up with
    // its slot 5 alone.
    play(b, [&] { write_file(states / "Same.state5", "B's own"); });
    EXPECT_EQ(slots(a), 1u);
    EXPECT_EQ(slots(b), 1u);
}

// A copy that fails (a full states folder) is told, and tried again at the next indexing.
TEST_F(LauncherTest, CopyThatFailedAfterPlayIsToldAndTriedAgain) {
    const auto game = add_gb_game();
    app.exec(fmt::format("UPDATE games SET file_hash = '{}' WHERE id = {}", md5_a, game));
    const auto states = app.home().data_dir() / "states";
    fs::create_directories(states / "gb");
    // A 64 KiB file system over the copies' folder alone, so that RetroArch's own files can still
    // be written next to it.
    test::TmpfsMount disk(states / "gb", "size=64k");
    write_file(states / "gb" / "filler", std::string(1 << 20, 'f'));  // fills it
    const auto release = tmp.path() / "release";
    {
        ScopedEnv mode("KORVANE_FAKE_MODE", "wait-file:" + release.string());
        ASSERT_TRUE(app.call("launch_game", fmt::format(R"({{"gameId":{}}})", game)).ok);
        // At 32 KiB the state fits the 64 KiB folder once the filler is removed, but not before.
        write_file(states / "Tetris.state4", std::string(32 * 1024, 's'));
        write_file(release);
    }
    const auto running = fmt::format(R"({{"running":{{"game_id":{},"session_id":1}}}})", game);
    std::string answer;
    // Waits for the first answer that is not "running" and keeps it, since the error is not
    // repeated.
    ASSERT_TRUE(wait_until([&] { return (answer = status()) != running; }));
    EXPECT_EQ(
        answer,
        R"j({"error":"Sauvegardes de la partie non copiées : Erreur copie state slot 4 : No space left on device (os error 28)"})j");
    EXPECT_EQ(status(), "\"idle\"");  // told once
    // A copy that failed must not leave a row pointing to an incomplete file.
    EXPECT_EQ(app.call("list_save_states", fmt::format(R"({{"gameId":{}}})", game)).value().size(), 0u);

    fs::remove(states / "gb" / "filler");
    // Nothing is saved in this play: slot 4 comes from the earlier one, picked up because its copy
    // is still owed.
    play(game, [] {});
    const auto listed = app.call("list_save_states", fmt::format(R"({{"gameId":{}}})", game)).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["slot"], 4);
    EXPECT_EQ(listed[0]["file_size"], 32 * 1024);
}

// load_save_state arms a resume, and the next launch uses it up whether it succeeds, fails or
// concerns another game. Each part below arms one, makes it fail or miss, and then checks that the
// following plays start without it.
TEST_F(LauncherTest, ARefusedResumeLeavesNoResumeStateForTheNextPlay) {
    const auto a = add_game("gb", tmp.path() / "roms" / "a" / "Same.gb");
    const auto b = add_game("gb", tmp.path() / "roms" / "b" / "Same.gb");
    app.exec(fmt::format("UPDATE games SET file_hash = '{}' WHERE id = {}", md5_a, a));
    const auto states = app.home().data_dir() / "states";
    const auto resume = states / "Same.state2.entry";
    write_file(states / "gb" / fmt::format("{}_slot2.state", md5_a), "A's slot 2");
    // The state loaded is game A's slot 2 whichever game is launched, which lets the same helper
    // serve for a launch of the wrong game.
    const auto load_then_launch = [&](std::int64_t game) {
        EXPECT_TRUE(app.call("load_save_state", fmt::format(R"({{"gameId":{},"slot":2}})", a)).ok);
        return app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}");
    };
    const auto plays_fresh = [&](std::int64_t game) {
        // The file and the argument are checked separately, because either one left behind would
        // be a trace of the old resume.
        play(game, [&] { EXPECT_FALSE(fs::exists(resume)); });
        EXPECT_EQ(entry_slot_argument(), "");
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> restore;
        std::string rejection;
    } cases[] = {
        {"RetroArch missing", [&] { fs::remove(retroarch_dir / "retroarch"); },
         [&] { fs::create_symlink(KORVANE_HELPER_fake_emulator, retroarch_dir / "retroarch"); },
         R"({"type":"RetroArchNotFound"})"},
        {"RetroArch cannot be started",
         [&] {
             fs::remove(retroarch_dir / "retroarch");
             // The file exists but has no execute permission, so it is found and then cannot be
             // run.
             write_file(retroarch_dir / "retroarch", "not a program");
         },
         [&] {
             fs::remove(retroarch_dir / "retroarch");
             fs::create_symlink(KORVANE_HELPER_fake_emulator, retroarch_dir / "retroarch");
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto refused = load_then_launch(a);
        EXPECT_FALSE(refused.ok);
        if (!c.rejection.empty()) {
            EXPECT_EQ(refused.error(), c.rejection);
        }
        // Checked before the installation is repaired, so the failed launch itself must have
        // cleaned up, not the next one.
        EXPECT_FALSE(fs::exists(resume));
        c.restore();
        plays_fresh(a);
    }

    // Another game running refuses the resume; once it is over, neither game resumes.
    const auto release = tmp.path() / "release";
    fs::remove(release);
    {
        ScopedEnv mode("KORVANE_FAKE_MODE", "wait-file:" + release.string());
        ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(b) + "}").ok);
        // The load is accepted while B runs, and it is the launch that refuses and drops the
        // request.
        EXPECT_EQ(load_then_launch(a).error(), R"({"type":"AlreadyRunning"})");
        EXPECT_FALSE(fs::exists(resume));
        write_file(release);
        wait_for_idle();
    }
    plays_fresh(a);
    plays_fresh(b);

    // A resume asked for one game is not taken by another game's launch.
    EXPECT_TRUE(app.call("load_save_state", fmt::format(R"({{"gameId":{},"slot":2}})", a)).ok);
    plays_fresh(b);
    plays_fresh(a);
}

// In the session configuration a value holding a quote is written bare and another one between
// quotes. A bare value cannot contain a space, so a path with both a quote and a space fits
// neither form and is refused. On the command line '|' separates appended files, so a
// configuration path containing it cannot be given either.
TEST_F(LauncherTest, ConfigurationPathsAreGivenSoRetroArchReadsThem) {
    const auto game = add_gb_game();
    ScopedEnv mode("KORVANE_FAKE_MODE", "exit:0");
    const auto runtime = tmp.path() / "run";
    // Builds the expected text through the JSON library, so that quotes in the path are escaped as
    // they are in the real answer.
    const auto unusable = [](const fs::path& path) {
        return nlohmann::ordered_json{{"type", "LaunchFailed"},
                                      {"message", "Chemin inutilisable par RetroArch : " + path.string()}}
            .dump();
    };
    struct Case {
        const char* name;
        // The folder's name below tmp, given to the program as XDG_DATA_HOME.
        std::string data_home;
        // Whether XDG_RUNTIME_DIR is set; it offers a second place for the session configuration
        // when the data folder's path has a '|'.
        bool runtime_dir;
        std::string saves_value;  // as the session configuration writes it; "" when the launch is refused
        std::string refusal;      // the LaunchError's JSON text
    };
    const auto data = [&](const std::string& home) { return tmp.path() / home / "Korvane"; };
    // In the second case the '|' is harmless within the file, as part of the saves value, while
    // the file itself moves to the runtime folder. The fourth has no such folder, so the session
    // file's own path is the one refused.
    const Case cases[] = {
        {"a quote", "data\"q", true, (data("data\"q") / "saves").string(), ""},
        {"a quote and '|', beside a runtime folder", "data|\"q", true, (data("data|\"q") / "saves").string(), ""},
        {"spaces and '#'", "my data #2", false, "\"" + (data("my data #2") / "saves").string() + "\"", ""},
        {"'|' without a runtime folder", "data|q", false, "", unusable(data("data|q") / "retroarch_session.cfg")},
        {"a quote and a space", "my \"data\"", true, "", unusable(data("my \"data\"") / "saves")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(runtime);
        fs::create_directories(runtime);
        // The variables hold for one turn of the loop, and the launch works out its folders from
        // them.
        ScopedEnv data_home("XDG_DATA_HOME", (tmp.path() / c.data_home).string());
        ScopedEnv runtime_dir("XDG_RUNTIME_DIR", c.runtime_dir ? runtime.c_str() : nullptr);
        fs::remove(record_path());
        auto launched = app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}");
        if (!c.refusal.empty()) {
            EXPECT_EQ(launched.error(), c.refusal);
            continue;
        }
        ASSERT_TRUE(launched.ok) << launched.json;
        const auto args = read_record(record_path()).args;
        // Mirrors the rule for the session file's place: beside the data unless '|' occurs in that
        // path, otherwise under korvane in the runtime folder.
        const auto config = c.data_home.find('|') == std::string::npos ? data(c.data_home) / "retroarch_session.cfg"
                                                                       : runtime / "korvane" / "retroarch_session.cfg";
        EXPECT_EQ(args.at(5), (retroarch_dir / "retroarch.cfg").string() + "|" + config.string());
        EXPECT_NE(test::read_file(config).find("savefile_directory = " + c.saves_value + "\n"), std::string::npos)
            << test::read_file(config);
        wait_for_idle();
    }

    // The user's own configuration cannot be appended from a path holding '|'.
    const auto piped = tmp.path() / "retro|arch";
    make_retroarch_folder(piped);
    app.exec("INSERT OR REPLACE INTO settings VALUES ('retroarch_path', '" + piped.string() + "')");
    EXPECT_EQ(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").error(),
              unusable(piped / "retroarch.cfg"));
    // The first three cases were launched; the two refused ones and the last launch left no row.
    EXPECT_EQ(sessions().size(), 3u);
}

// Renaming the table makes closing the play fail after the emulator has ended. The play must be
// kept and closed later, not lost.
TEST_F(LauncherTest, SessionThatCannotBeClosedIsRetriedAtTheNextRefresh) {
    const auto game = add_gb_game();
    ScopedEnv mode("KORVANE_FAKE_MODE", "exit:0");
    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").ok);
    read_record(record_path());
    app.exec("ALTER TABLE sessions RENAME TO sessions_away");
    const std::string running = fmt::format(R"({{"running":{{"game_id":{},"session_id":1}}}})", game);

    // The first failure may come some time after the exit, hence the wait. The call after it shows
    // that the error persists, unlike a failed start, which is told once.
    ASSERT_TRUE(wait_until([&] { return !app.call("get_launch_status").ok; }));
    auto failed = app.call("get_launch_status");
    EXPECT_EQ(failed.error(), "Erreur fin session : no such table: sessions");
    // Until its row is closed the play still occupies the launcher, although no emulator is
    // running.
    EXPECT_EQ(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").error(),
              R"({"type":"AlreadyRunning"})");

    app.exec("ALTER TABLE sessions_away RENAME TO sessions");
    EXPECT_EQ(status(), "\"idle\"");
    EXPECT_TRUE(sessions()[0].ended_at);
    // The failed attempts must not have added to the count before the one that worked.
    EXPECT_EQ(totals(game).play_count, 1);
}

// The extra arguments are split at blanks and tabs, and quotes have no meaning: "C:/My Games"
// becomes two arguments, each keeping its quote. Runs of blanks yield no empty arguments, and the
// ROM comes last.
TEST_F(LauncherTest, OverrideStartsTheStandaloneEmulatorWithoutLookingForRetroArch) {
    const auto rom = tmp.path() / "roms" / "My Game.x360";
    const auto game = add_game("xbox", rom);
    set_override("xbox", KORVANE_HELPER_fake_emulator, "  --fast \t \"C:/My Games\"   -x  ");
    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").ok);

    const auto record = read_record(record_path());
    EXPECT_EQ(record.args, (std::vector<std::string>{KORVANE_HELPER_fake_emulator, "--fast", "\"C:/My", "Games\"", "-x",
                                                     rom.string()}));
    EXPECT_EQ(sessions()[0].core_used, "standalone:xbox");
    // No host lookup happened at all, so an override works on a machine where RetroArch cannot be
    // found.
    EXPECT_EQ(host_reads, 0);
    wait_for_idle();
}

// A sheet with the same stem as the bin is used for its name alone: its content here is a single
// letter and names no track. A bin without a sheet is started directly.
TEST_F(LauncherTest, Ps1BinIsStartedThroughItsCueSheet) {
    write_file(retroarch_dir / "system" / "scph5501.bin");
    const auto bin = tmp.path() / "roms" / "Game (Track 1).bin";
    const auto game = add_game("ps1", bin);
    write_file(tmp.path() / "roms" / "Game (Track 1).cue");
    const auto lone_bin = add_game("ps1", tmp.path() / "roms" / "Other.bin");

    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").ok);
    EXPECT_EQ(read_record(record_path()).args.at(3), (tmp.path() / "roms" / "Game (Track 1).cue").string());
    wait_for_idle();
    fs::remove(record_path());
    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(lone_bin) + "}").ok);
    EXPECT_EQ(read_record(record_path()).args.at(3), (tmp.path() / "roms" / "Other.bin").string());
    wait_for_idle();
}

// A track of a multi-track disc: its sheet has the disc's name, not the track's.
TEST_F(LauncherTest, Ps1TrackIsStartedThroughTheCueSheetThatNamesIt) {
    write_file(retroarch_dir / "system" / "scph5501.bin");
    const auto disc = tmp.path() / "roms" / "Racer X (Europe)";
    const auto track = add_game("ps1", disc / "Racer X (Europe) (Track 1).bin");
    write_file(disc / "Racer X (Europe) (Track 2).bin");
    // The stem match cannot work here, so the sheet is recognized by the FILE line that names the
    // first track.
    test::write_file(disc / "Racer X (Europe).cue",
                     "FILE \"Racer X (Europe) (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                     "FILE \"Racer X (Europe) (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n");

    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(track) + "}").ok);
    EXPECT_EQ(read_record(record_path()).args.at(3), (disc / "Racer X (Europe).cue").string());
    wait_for_idle();
}

// The setting is preferred to the folder beside the executable, but a folder without the program
// in it is passed over and the search goes on, instead of failing the launch.
TEST_F(LauncherTest, RetroArchPathSettingWinsOnlyWhenItHoldsTheProgram) {
    const auto chosen = tmp.path() / "chosen";
    make_retroarch_folder(chosen);
    const auto game = add_gb_game();
    struct Case {
        std::string setting;
        fs::path expected_program;
    } cases[] = {{chosen.string(), chosen / "retroarch"},
                 {(tmp.path() / "empty").string(), retroarch_dir / "retroarch"},
                 {"", retroarch_dir / "retroarch"}};
    fs::create_directories(tmp.path() / "empty");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        fs::remove(record_path());
        app.exec("INSERT OR REPLACE INTO settings VALUES ('retroarch_path', '" + c.setting + "')");
        ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").ok);
        EXPECT_EQ(read_record(record_path()).args.at(0), c.expected_program.string());
        wait_for_idle();
    }
}

// With the bundled folder removed, the program comes from the search path, the core from the
// system's cores folder and the configuration from the user's folder.
TEST_F(LauncherTest, SystemInstallIsLaunchedWhenNoFolderIsBesideTheExecutable) {
    fs::remove_all(retroarch_dir);
    const auto bin = tmp.path() / "usr" / "bin";
    fs::create_directories(bin);
    fs::create_symlink(KORVANE_HELPER_fake_emulator, bin / "retroarch");
    host.search_path = bin.string();
    write_file(host.system_cores_dir / "gambatte_libretro.so");
    const auto game = add_gb_game();

    ASSERT_TRUE(app.call("launch_game", R"({"gameId":)" + std::to_string(game) + "}").ok);
    const auto args = read_record(record_path()).args;
    // Ten arguments up to the states folder plus --verbose; without a fullscreen setting there is
    // no twelfth.
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(args[0], (bin / "retroarch").string());
    EXPECT_EQ(args[2], (host.system_cores_dir / "gambatte_libretro.so").string());
    // The user's file is named although this test does not create it.
    EXPECT_EQ(args[5], (host.user_config_dir / "retroarch.cfg").string() + "|" +
                           (app.home().data_dir() / "retroarch_session.cfg").string());
    wait_for_idle();
}

// Debian's RetroArch with its gambatte core, under Xvfb with a session bus, in a private home.
class RealRetroArch : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests need a real display server wrapper and session bus. Where one is absent, the
        // testkit decides the outcome and nothing further is set up.
        if (!system_install(current_host()) || !fs::exists(core) || !fs::exists("/usr/bin/xvfb-run") ||
            !fs::exists("/usr/bin/dbus-run-session")) {
            return test::missing_retroarch(
                "retroarch, its gambatte core, xvfb-run or dbus-run-session is not installed");
        }
        program = system_install(current_host())->program;
        write_file(rom, test::tiny_game_boy_rom());
        // The null audio driver avoids the need for a sound device, and RetroArch is kept from
        // rewriting this file when it quits.
        write_file(tmp.path() / "config" / "retroarch" / "retroarch.cfg",
                   "audio_driver = \"null\"\nconfig_save_on_exit = \"false\"\n");
        // The first game of a new library, hence the id 1 used below.
        test::add_game(app, {.name = "Tiny", .file_path = rom.string(), .console_id = "gb"});
    }

    // Plays game 1 until RetroArch quits by itself, then checks the closed session.
    void play_and_expect_session(const std::string& core_used) {
        auto launched = app.call("launch_game", R"({"gameId":1})");
        ASSERT_TRUE(launched.ok) << launched.json;
        // A real emulator has to start and run its frames, so this wait is given a minute.
        ASSERT_TRUE(wait_until([&] { return app.call("get_launch_status").json == "\"idle\""; }, 60s));
        // The lock is taken after the last command has answered, because the commands need it too.
        auto conn = app.db().lock();
        auto session = (**conn).prepare("SELECT ended_at, duration, core_used FROM sessions");
        ASSERT_TRUE(session && *session->step());
        EXPECT_TRUE(*session->optional_text(0));
        // The real clock runs here, so the duration has a lower bound but no exact value.
        EXPECT_GE(*session->integer(1), 0);
        EXPECT_EQ(*session->text(2), core_used);
        auto game = (**conn).prepare("SELECT play_count FROM games WHERE id = 1");
        ASSERT_TRUE(game && *game->step());
        EXPECT_EQ(*game->integer(0), 1);
    }

    const fs::path core = "/usr/lib/x86_64-linux-gnu/libretro/gambatte_libretro.so";
    test::TempDir tmp;
    // HOME and XDG_CONFIG_HOME are declared before app, so they already point into tmp when it is
    // constructed and the developer's own configuration stays out of the test.
    ScopedEnv home{"HOME", tmp.path().string()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    TestApp app;
    fs::path program;
    fs::path rom = tmp.path() / "tiny.gb";
};

// The override's program is xvfb-run, and its arguments lead through dbus-run-session to
// RetroArch. The launcher appends the ROM to them, so it becomes the content, and the frame limit
// makes the play end by itself.
TEST_F(RealRetroArch, PlaysThroughAnOverrideThatEndsAfter120Frames) {
    {
        auto conn = app.db().lock();
        auto emulator = (**conn).prepare("INSERT INTO emulator_overrides VALUES ('gb', '/usr/bin/xvfb-run', ?1)");
        const std::string extra_args =
            fmt::format("-a dbus-run-session -- {} -L {} --max-frames=120", program.string(), core.string());
        ASSERT_TRUE(emulator && emulator->bind_all(extra_args) && emulator->execute());
    }
    play_and_expect_session("standalone:gb");
}

// Runs the real program with the arguments the launcher composes, so an option that RetroArch does
// not accept shows up as a nonzero status.
TEST_F(RealRetroArch, AcceptsTheLaunchersOwnCommandLine) {
    // `retroarch` on PATH is a wrapper giving the real one a display, a bus and a frame limit; it keeps the
    // real one's exit status.
    const auto bin = tmp.path() / "bin";
    const auto exit_status = tmp.path() / "exit-status";
    // The real program is called by its full path, so the wrapper cannot find itself on PATH. Its
    // status is written to a file because the session row does not hold it.
    write_file(bin / "retroarch", fmt::format("#!/bin/sh\nxvfb-run -a dbus-run-session -- {} \"$@\" "
                                              "--max-frames=120\nstatus=$?\necho $status > {}\nexit $status\n",
                                              program.string(), exit_status.string()));
    fs::permissions(bin / "retroarch", fs::perms::owner_all);
    auto host = current_host();
    // In front of the usual path, so that the wrapper is found before the installed program, while
    // the rest stays reachable.
    host.search_path = bin.string() + ":" + host.search_path;
    // A folder with no RetroArch beside it, so the search moves on to the system's installation.
    host.executable_path = [this]() -> std::expected<fs::path, std::string> { return tmp.path() / "app" / "korvane"; };
    app.state().launch->environment.host = [host] { return host; };
    play_and_expect_session("gambatte_libretro.so");
    std::ifstream status_file(exit_status);
    std::string status;
    status_file >> status;
    EXPECT_EQ(status, "0");
}

using test::HeadlessPlay;

TEST_F(HeadlessPlay, ResumeStartsFromTheRestoredSlotAndOnlyThatStartDoes) {
    // The program's copy of slot 3, distinct from tiny.state3, which RetroArch writes itself.
    const auto copy = states / "gb" / (std::string(md5_a) + "_slot3.state");

    // A first play: the player saves in slot 3 (RetroArch's command port stands in for the key), then quits.
    start("first");
    ASSERT_TRUE(save_slot_3("first")) << test::read_file(retroarch->log_of("first"));
    ASSERT_TRUE(app.call("stop_game").ok);
    auto listed = app.call("list_save_states", R"({"gameId":1})").value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["slot"], 3);
    // Kept to compare after the resume, which should read the copy and not rewrite it.
    const std::string saved_state = test::read_file(copy);
    ASSERT_FALSE(saved_state.empty());

    // "Reprendre": the slot is restored, then the game is started on it and RetroArch loads that state.
    const auto entry = states / "tiny.state3.entry";
    resume_and_quit(3, entry);

    // The entry state has served; the program's copy is untouched and no other slot appeared.
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(test::read_file(copy), saved_state);
    EXPECT_EQ(app.call("list_save_states", R"({"gameId":1})").value().size(), 1u);

    // "Jouer" after that starts fresh, also when the resume asked before it was refused.
    ASSERT_EQ(app.call("load_save_state", R"({"gameId":1,"slot":3})").json, "null");
    // There is no game 2. The refused launch still uses up the resume armed just before, so the
    // next start of game 1 is a fresh one.
    EXPECT_EQ(app.call("launch_game", R"({"gameId":2})").error(), R"({"type":"GameNotFound"})");
    start("plain");
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_TRUE(app.call("stop_game").ok);
    // RetroArch's log is the evidence: neither an entry state nor an automatic one was loaded.
    EXPECT_EQ(log("plain").find("Loading entry state"), std::string::npos) << log("plain");
    EXPECT_EQ(log("plain").find("Auto-loading"), std::string::npos) << log("plain");
}

// The player's own RetroArch overrides, as its Quick Menu writes them, beat the session's configuration: the
// states are found where RetroArch writes them, whatever their slot, and a resume loads its state all the same.
TEST_F(HeadlessPlay, StatesAreFoundAndResumedWhereverTheUsersOverridesPutThem) {
    // RetroArch's configuration folder: the user has no retroarch.cfg of their own, and the system's names this one.
    const auto overrides = tmp.path() / ".config" / "retroarch" / "config" / "Gambatte";
    write_file(overrides / "Gambatte.cfg", "sort_savestates_enable = \"true\"\nsavestate_auto_load = \"false\"\n");
    write_file(overrides / "roms.cfg", "state_slot = \"11\"\n");  // the content folder's, under the game's
    const auto game_override = overrides / "tiny.cfg";
    // Sorting by core, switched on in the core's override, adds this folder below the states
    // folder, against what the session's configuration asks for.
    const auto by_core = states / "Gambatte";

    // A slot above 9, then the one RetroArch's auto index picks, then its Auto slot: each is the game's.
    write_file(game_override, "state_slot = \"12\"\n");
    start("slot12");
    ASSERT_TRUE(save_to("slot12", by_core / "tiny.state12")) << log("slot12");
    ASSERT_TRUE(app.call("stop_game").ok);
    EXPECT_EQ(listed_slots(), (std::vector<std::int64_t>{12}));

    // Replaces the file, so slot 12 is no longer asked for. The auto index moves one past the
    // highest state present: tiny.state12 exists, so 13 is next.
    write_file(game_override, "savestate_auto_index = \"true\"\n");
    start("indexed");
    ASSERT_TRUE(save_to("indexed", by_core / "tiny.state13")) << log("indexed");
    ASSERT_TRUE(app.call("stop_game").ok);
    EXPECT_EQ(listed_slots(), (std::vector<std::int64_t>{12, 13}));

    // Slot -1 is RetroArch's Auto slot, whose file ends in ".auto" instead of a number.
    write_file(game_override, "state_slot = \"-1\"\n");
    start("auto");
    ASSERT_TRUE(save_to("auto", by_core / "tiny.state.auto")) << log("auto");
    ASSERT_TRUE(app.call("stop_game").ok);
    // The Auto slot has a constant of its own and is listed before the numbered ones.
    EXPECT_EQ(listed_slots(), (std::vector<std::int64_t>{auto_slot, 12, 13}));
    const std::string auto_save = test::read_file(by_core / "tiny.state.auto");

    // A plain "Jouer" leaves the player's auto save alone; "Reprendre" loads slot 12 though auto-load is off.
    fs::remove(game_override);
    start("plain");
    ASSERT_TRUE(app.call("stop_game").ok);
    // Compared byte for byte, since a start or an exit that saved automatically would replace the
    // player's file.
    EXPECT_EQ(test::read_file(by_core / "tiny.state.auto"), auto_save);
    const auto entry = by_core / "tiny.state12.entry";
    // The resume works through the entry file, which does not depend on the auto-load setting that
    // the override has switched off.
    resume_and_quit(12, entry);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(test::read_file(by_core / "tiny.state.auto"), auto_save);

    // Where RetroArch would refuse to load any state, the resume says so and nothing starts.
    write_file(game_override, "cheevos_enable = \"true\"\ncheevos_hardcore_mode_enable = \"true\"\n");
    ASSERT_EQ(app.call("load_save_state", R"({"gameId":1,"slot":12})").json, "null");
    EXPECT_EQ(
        app.call("launch_game", R"({"gameId":1})").error(),
        R"({"type":"LaunchFailed","message":"Reprise impossible : le mode hardcore des succès de RetroArch refuse tout chargement de sauvegarde"})");
    EXPECT_EQ(app.call("get_launch_status").json, "\"idle\"");
}

// The program killed while Debian's RetroArch plays on: the state saved then is indexed at the next start, and a
// delete of it afterwards holds.
TEST_F(HeadlessPlay, StateSavedWhileTheProgramWasNotWatchingIsIndexedAtTheNextStart) {
    start("unwatched");
    app.state().launch = std::make_unique<LaunchState>();  // killed: nothing follows that RetroArch any more
    ASSERT_TRUE(save_slot_3("unwatched")) << test::read_file(retroarch->log_of("unwatched"));
    // Ends RetroArch before the recovery, so the state file is final when it is copied.
    retroarch->terminate_all();

    recover_unwatched_plays(app.db());
    auto listed = app.call("list_save_states", R"({"gameId":1})").value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["slot"], 3);
    EXPECT_FALSE(test::read_file(states / "gb" / (std::string(md5_a) + "_slot3.state")).empty());
    const auto sessions = app.call("get_game_sessions", R"({"gameId":1})").value();
    ASSERT_EQ(sessions.size(), 1u);
    // The recovery closes the session that the killed program had left open.
    EXPECT_FALSE(sessions[0]["ended_at"].is_null());

    // The recovered play is over: the slot the player deletes stays deleted at the next start and the game's
    // next "Jouer", RetroArch's own file left where it is.
    ASSERT_EQ(app.call("delete_save_state", fmt::format(R"({{"id":{}}})", listed[0]["id"].get<std::int64_t>())).json,
              "null");
    // A second recovery finds no open session, so RetroArch's file, which is still there, must not
    // bring the deleted slot back.
    recover_unwatched_plays(app.db());
    // The state put in place above has a default environment, so the testkit's host has to be
    // given again before the next start.
    const auto host = retroarch->host();
    app.state().launch->environment.host = [host] { return host; };  // the restarted program's
    start("next");
    ASSERT_TRUE(app.call("stop_game").ok);
    EXPECT_TRUE(listed_slots().empty());
    // Deleting removes the program's slot, not RetroArch's file, which is why the checks on the
    // list are needed.
    EXPECT_TRUE(fs::exists(states / "tiny.state3"));
}

// Debian's RetroArch given a file it cannot load gives up at once: on a plain and on a resumed start, the status
// says so in RetroArch's own words and nothing is counted.
TEST_F(HeadlessPlay, ContentRetroArchCannotLoadIsAFailedStartToldInItsOwnWords) {
    // Started as the launcher starts it, its error output not sent to a log file.
    const auto bin = tmp.path() / "plain-bin";
    fs::create_directories(bin);
    // A link to the real program, without the testkit's log redirection, so that the launcher
    // receives the error output from which it takes the reason.
    fs::create_symlink(retroarch->real_program(), bin / "retroarch");
    auto host = retroarch->host();
    host.search_path = bin.string();
    app.state().launch->environment.host = [host] { return host; };
    app.state().launch->environment.start_window = 10min;  // however loaded the machine, it gives up within it
    const auto broken = tmp.path() / "roms" / "broken.gb";
    write_file(broken, "not a Game Boy game");
    const auto game =
        test::add_game(app, {.name = "Broken", .file_path = broken.string(), .file_hash = md5_b, .console_id = "gb"});
    // A copy for slot 1, so that the resumed turn can be armed. Its content does not matter,
    // because the game fails to load first.
    write_file(states / "gb" / (std::string(md5_b) + "_slot1.state"), "slot 1");
    const auto launch = fmt::format(R"({{"gameId":{}}})", game);
    // The plain start goes first and its error is used up before the resumed one begins; the same
    // answer is expected from both.
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "resumed" : "plain");
        if (resumed) {
            ASSERT_EQ(app.call("load_save_state", fmt::format(R"({{"gameId":{},"slot":1}})", game)).json, "null");
        }
        ASSERT_TRUE(app.call("launch_game", launch).ok);
        std::string answer;
        ASSERT_TRUE(
            wait_until([&] { return (answer = app.call("get_launch_status").json).starts_with("{\"error"); }, 60s))
            << answer;
        EXPECT_EQ(answer, R"({"error":"Le jeu n'a pas démarré : [ERROR] [Content]: Failed to load content"})");
        EXPECT_EQ(app.call("get_launch_status").json, "\"idle\"");
        // The launch payload holds just the game's id, so it serves for this command too.
        EXPECT_TRUE(app.call("get_game_sessions", launch).value().empty());
        EXPECT_FALSE(fs::exists(states / "broken.state1.entry"));
    }
}

}  // namespace
}  // namespace korvane
