#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/lib.h"
#include "testkit/game_rows.h"
#include "testkit/images.h"
#include "testkit/log_level.h"
#include "support/text.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

struct Outcome {
    int status;
    std::string output;
};

Outcome run_program(const std::string& environment) {
    const std::string command = "env " + environment + " " KORVANE_BINARY " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Startup, NoDataFolderStopsWith101AndTheQuotedText) {
    auto outcome = run_program("-u XDG_DATA_HOME -u HOME");
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.output,
              "Erreur fatale : impossible d'initialiser la base de données: \"Impossible de trouver le dossier "
              "AppData\"\n");
}

TEST(Startup, NoDisplayIsAnApplicationStartFailure) {
    test::TempDir home;
    auto outcome = run_program("-u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=" + home.path().string());
    EXPECT_EQ(outcome.status, 101);
    EXPECT_NE(outcome.output.find("Erreur lors du lancement de l'application: "), std::string::npos) << outcome.output;
}

// The page's first call is answered from the list read at start-up only while the library is as it was read.
TEST(Startup, PreparedGameIndexAnswersOnlyWhileTheLibraryIsUnchanged) {
    test::TestApp app;
    test::add_game(app, {.name = "Zelda", .file_path = "/z"});
    const auto expected = app.call("get_game_index").json;
    auto prepared = game_index_while_unchanged(app.db());
    auto reply = prepared();
    ASSERT_TRUE(reply && *reply) << "no reply";
    EXPECT_EQ(**reply, expected);

    auto stale = game_index_while_unchanged(app.db());
    app.exec("UPDATE games SET name = 'Zelda II'");
    EXPECT_FALSE(stale().has_value());
}

// Checks that the page's first call is answered by the list `read_ahead` offers, as it would be without it.
void expect_first_call_read_ahead(const std::function<void(test::TestApp&)>& read_ahead) {
    test::TestApp app;
    test::add_game(app, {.name = "Zelda", .file_path = "/z"});
    const auto expected = app.call("get_game_index").json;
    test::DebugLevel debug("korvane_lib");
    test::LogCapture logs;
    read_ahead(app);
    EXPECT_EQ(app.call("get_game_index").json, expected);
    EXPECT_TRUE(logs.contains("korvane_lib|debug|Commande get_game_index : réponse préparée au démarrage"))
        << fmt::format("{}", fmt::join(logs.lines(), "\n"));
}

// The list read at start-up is offered under the name the page calls first: a renamed command refuses it.
TEST(Startup, GameIndexReadAheadAnswersThePagesFirstCall) {
    expect_first_call_read_ahead(
        [](test::TestApp& app) { ASSERT_TRUE(read_game_index_ahead(app.dispatcher(), app.db())); });
}

// The setup step reads the list ahead once its own reads of the library are done, so that they never wait on the
// main thread behind it while the window is being shown.
TEST(Startup, SetupStepReadsTheGameIndexAhead) {
    expect_first_call_read_ahead(
        [](test::TestApp& app) { setup_hook(shell::AppHandle(), app.state(), app.dispatcher()); });
}

TEST(Startup, SetupStepConvertsLegacyCoversOnItsOwnThread) {
    test::TestApp app;
    test::LogCapture logs;
    const auto folder = app.home().cover_dir();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "3.png", std::ios::binary) << test::png_bytes(4, 4);
    Dispatcher dispatcher(app.state(), command_table());
    setup_hook(shell::AppHandle(), app.state(), dispatcher);
    const std::string line = "korvane_lib|info|Migration WebP au démarrage : 1 jaquette(s) converties";
    for (int wait = 0; wait < 1000 && !logs.contains(line); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logs.contains(line));
    EXPECT_TRUE(std::filesystem::exists(folder / "3.webp"));
}

TEST(Startup, SetupStepClosesTheSessionsACrashLeftOpen) {
    test::TestApp app;
    const auto game = test::add_game(app, {.file_path = "/roms/Tetris.gb", .console_id = "gb"});
    app.exec(fmt::format(
        "INSERT INTO sessions (game_id, started_at, duration) VALUES ({}, '2026-03-31T10:00:00+00:00', 0)", game));
    Dispatcher dispatcher(app.state(), command_table());
    setup_hook(shell::AppHandle(), app.state(), dispatcher);
    auto sessions = app.call("get_game_sessions", fmt::format(R"({{"gameId":{}}})", game)).value();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["ended_at"], "2026-03-31T10:00:00+00:00");
}

TEST(Startup, QuotedEscapesLikeADebugString) {
    EXPECT_EQ(debug_quoted("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
    EXPECT_EQ(debug_quoted("é"), "\"é\"");
}

}  // namespace
}  // namespace korvane
