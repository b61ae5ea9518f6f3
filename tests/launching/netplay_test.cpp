/*
 * Checks netplay from its pure helpers up to a real RetroArch. Table tests feed text to the
 * address finders and to the log verdict; the fixture tests then send netplay_host and
 * netplay_join to a test app whose RetroArch is a fake emulator. Environment variables tell the
 * fake what to log and when to end, the command answers on that log, and the fake's record file
 * shows the arguments it was given. Since that record outlives a start, a test that starts
 * RetroArch again removes it first. The last test runs the installed RetroArch against itself on
 * the local machine.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "launching/netplay.h"
#include "retroarch/retroarch.h"
#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "testkit/real_retroarch.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestApp;
using test::wait_until;

// The temporary stream is closed at the end of its statement, so the text is in the file when this
// returns. Binary mode keeps the bytes as given, and an existing file is overwritten. A path that
// is a symbolic link is followed.
void write_file(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The argv the fake emulator recorded, argv[0] first.
std::vector<std::string> recorded_args(const fs::path& record) {
    // The record comes from another process and can appear after the command has answered, hence
    // the wait. If it has not come after 10 s, the stream below fails to open and the list stays
    // empty, which the callers' checks on size or on the first argument turn into a failure.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::vector<std::string> args;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        // Only lines marked as arguments count. Cutting just the four characters of the mark keeps
        // spaces, so "arg /roms/Mario World.sfc" stays one argument.
        if (line.starts_with("arg ")) args.push_back(line.substr(4));
    }
    return args;
}

TEST(HamachiAddress, FoundInIpconfigOutput) {
    struct Case {
        const char* name;
        std::string output;
        std::string address;
    } cases[] = {
        {"Hamachi section",
         "Carte Ethernet Ethernet :\r\n   IPv4 Address. . . : 192.168.1.5\r\n\r\n"
         "Carte Ethernet Hamachi :\r\n\r\n   IPv4 Address. . . : 25.1.2.3\r\n",
         "25.1.2.3"},
        {"5. inside a section", "Ethernet adapter LogMeIn Hamachi:\n   IP Address. . . : 5.6.7.8\n", "5.6.7.8"},
        {"section ends at a line without colon", "Hamachi\nWireless LAN adapter\n   IPv4 Address. . . : 5.6.7.8\n",
         "Hamachi non detecte"},
        {"25. outside a section", "Ethernet:\n   IPv4 Address. . . : 25.9.9.9\n", "25.9.9.9"},
        {"second pass takes a line without colon whole", "25.4.4.4 IPv4\n", "25.4.4.4 IPv4"},
        {"250. is not Hamachi", "Hamachi:\n   IPv4 Address. . . : 250.1.2.3\n", "Hamachi non detecte"},
        {"the whole rest of the line", "Hamachi:\n   IPv4 Address. . . : 25.1.2.3 (Préféré)\n", "25.1.2.3 (Préféré)"},
        {"section address wins over an earlier 25.",
         "Eth:\n IPv4 Address: 25.0.0.1\nHamachi:\n IPv4 Address: 5.0.0.2\n", "5.0.0.2"},
        {"text after the last colon", "Hamachi:\n IPv6 / IPv4 Address : x : 25.7.7.7\n", "25.7.7.7"},
        {"no address", "Windows IP Configuration\n", "Hamachi non detecte"},
        {"invalid UTF-8 is tolerated", "Hamachi \xff:\n IPv4 Address : 25.1.1.1\n", "25.1.1.1"},
        {"empty", "", "Hamachi non detecte"},
    };
    // The case name is printed on failure, and EXPECT lets the remaining cases run.
    for (const auto& c : cases) EXPECT_EQ(hamachi_address_from_ipconfig(c.output), c.address) << c.name;
}

TEST(HamachiAddress, FoundAmongInterfaces) {
    using Addresses = std::vector<platform::InterfaceAddress>;
    struct Case {
        const char* name;
        Addresses addresses;
        std::string address;
    } cases[] = {
        {"Hamachi interface", {{"lo", "127.0.0.1"}, {"eth0", "192.168.1.2"}, {"ham0", "25.1.2.3"}}, "25.1.2.3"},
        {"5. on a Hamachi interface", {{"ham0", "5.6.7.8"}}, "5.6.7.8"},
        {"5. elsewhere is not taken", {{"eth0", "5.6.7.8"}}, "Hamachi non detecte"},
        {"25. elsewhere is taken", {{"tun0", "25.9.9.9"}}, "25.9.9.9"},
        {"Hamachi interface first", {{"tun0", "25.9.9.9"}, {"ham0", "5.0.0.1"}}, "5.0.0.1"},
        {"250. is not Hamachi", {{"ham0", "250.1.2.3"}}, "Hamachi non detecte"},
        {"nothing", {}, "Hamachi non detecte"},
    };
    for (const auto& c : cases) EXPECT_EQ(hamachi_address_from_interfaces(c.addresses), c.address) << c.name;
}

// The line that makes a host start succeed. It is also what the fake emulator logs unless a test
// sets something else.
constexpr const char* hosting_line = "[INFO] [Netplay] You have joined as player 1\n";
// The line that makes a client start succeed; tests that join must give it to the fake themselves.
constexpr const char* connected_line = "[INFO] [Netplay] Connected to: \"Host\"\n";

// The verdict has three outcomes: none while the log does not settle the matter, a success, or an
// error text meant for the user. Lines of other modules and netplay warnings leave it open; the
// first netplay info or error message settles it, and later ones change nothing.
TEST(NetplayLogVerdict, TheFirstNetplayMessageDecides) {
    // A host start has no address to reach, so its messages name only the port. The client's
    // address and port below turn up in the expected texts.
    const NetplayStart host{true, "", 55435};
    const NetplayStart client{false, "25.1.2.3", 7000};
    const std::string unreachable = "Hôte injoignable : rien ne répond à 25.1.2.3:7000";
    // The table refers to the two starts above rather than copying them, so they must be declared
    // before it.
    struct Case {
        const char* name;
        const NetplayStart& start;
        std::string log;
        // Whether RetroArch has exited. This closes an open question: "Failed to connect to host
        // 25.1" without a line end would be waited on while RetroArch runs, but is judged as it
        // stands once it has ended. It also overrides a success, since a host that has quit hosts
        // nothing.
        bool ended;
        std::optional<std::string> verdict;  // "" for success, else the failure text; none while undecided
    } cases[] = {
        {"nothing yet", host, "", false, std::nullopt},
        {"other modules only", host, "[INFO] [Content]: Loading content file\n[ERROR] [MIDI]: failed\n", false,
         std::nullopt},
        {"hosting", host, "[INFO] [SRAM]: Skipping\n[INFO] [Netplay] You have joined as player 1\n", false, ""},
        {"hosting, said in French", host, "[INFO] [Netplay] Vous avez rejoint le jeu en tant que joueur 1\n", false,
         ""},
        {"errors after hosting do not count", host,
         "[INFO] [Netplay] You have joined as player 1\n[ERROR] [Netplay] Netplay UPnP Port Mapping Failed\n", false,
         ""},
        {"port taken", host,
         "[ERROR] [Netplay] Failed to bind port 55435.\n[ERROR] [Netplay] Failed to initialize netplay.\n", false,
         "Port 55435 déjà utilisé : impossible d'héberger la partie"},
        {"a message still being written waits", host, "[ERROR] [Netplay] Failed to bi", false, std::nullopt},
        {"a message ended by the next one", host, "[ERROR] [Netplay] Failed to bind port 55435.[INFO] [Core]: x", false,
         "Port 55435 déjà utilisé : impossible d'héberger la partie"},
        {"another host failure", host, "[ERROR] [Netplay] Failed to set up netplay sockets.\n", false,
         "RetroArch n'a pas pu héberger la partie : Failed to set up netplay sockets."},
        {"warnings do not decide", client, "[WARN] [Netplay] A netplay peer is running a different version\n", false,
         std::nullopt},
        {"connected", client, "[INFO] [Netplay] Connected to: \"Host\"\n", false, ""},
        {"connected, said in French", client, "[INFO] [Netplay] Connecté à: \"Host\"\n", false, ""},
        {"host unreachable", client,
         "[ERROR] [Netplay] Failed to connect to host 25.1.2.3 on port 7000.\n"
         "[ERROR] [Netplay] Échec de l'initialisation du jeu en réseau.\n",
         false, unreachable},
        {"name not found", client, "[ERROR] [Netplay] Failed to resolve host: 25.1.2.3\n", false,
         "Hôte introuvable : aucune adresse pour « 25.1.2.3 »"},
        {"another client failure", client, "[ERROR] [Netplay] Échec de l'initialisation du jeu en réseau.\n", false,
         "RetroArch n'a pas pu rejoindre la partie : Échec de l'initialisation du jeu en réseau."},
        {"ended without a word", client, "[INFO] [Content]: Loading\n", true,
         "RetroArch s'est fermé avant de rejoindre 25.1.2.3:7000"},
        {"ended after hosting", host, "[INFO] [Netplay] You have joined as player 1\n", true,
         "RetroArch s'est fermé avant d'héberger la partie"},
        {"ended in the middle of its reason", client, "[ERROR] [Netplay] Failed to connect to host 25.1", true,
         unreachable},
        {"a reason of half a megabyte is quoted in part", client, "[ERROR] [Netplay] " + std::string(524400, 'x'), true,
         "RetroArch n'a pas pu rejoindre la partie : " + std::string(200, 'x') + "…"},
        {"a reason without an end is not waited for past 4 KiB", host, "[ERROR] [Netplay] " + std::string(4097, 'y'),
         false, "RetroArch n'a pas pu héberger la partie : " + std::string(200, 'y') + "…"},
        {"a quote is cut between characters", host, "[ERROR] [Netplay] " + std::string(199, 'z') + "é and more\n",
         false, "RetroArch n'a pas pu héberger la partie : " + std::string(199, 'z') + "…"},
    };
    // The last three cases fix how much of a reason is quoted: 200 bytes, then an ellipsis. With
    // 199 z's before it, the two-byte é would end at byte 201, so it is dropped whole and the
    // quote stops at 199 instead of splitting the character.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verdict = netplay_log_verdict(c.log, c.start, c.ended);
        // Must hold before the verdict is read below. ASSERT leaves the whole test, so a mismatch
        // here also stops the cases after it.
        ASSERT_EQ(verdict.has_value(), c.verdict.has_value());
        if (verdict) {
            // A success carries no text, so it is turned into the empty string the table uses for
            // it; the error is read only when there is one.
            EXPECT_EQ(*verdict ? std::string() : verdict->error(), *c.verdict);
        }
    }
}

// A RetroArch folder beside a pretend executable whose program is the fake emulator. The fake logs what
// $KORVANE_FAKE_LOG says (hosting, by default) and runs until the test ends.
class NetplayTest : public ::testing::Test {
protected:
    // The app asks for the locations through a function that returns the fixture's member as it is
    // at that moment. A test can therefore change host after SetUp and have the next command see
    // it.
    void SetUp() override {
        make_retroarch_folder(exe_dir / "retroarch");
        app.state().launch->environment.host = [this] { return host; };
    }
    // The fake's default mode waits for this file, so creating it lets the emulators still running
    // end. TearDown comes before the members are destroyed, while the temporary folder still
    // exists.
    void TearDown() override { write_file(release); }

    // The netplay logs RetroArch was given that are still there.
    std::vector<fs::path> netplay_logs() const {
        std::vector<fs::path> logs;
        std::error_code error;
        // With an error code, a folder that does not exist gives an empty iteration instead of an
        // exception, so "no folder yet" and "no logs" both come out as an empty list.
        for (const auto& entry : fs::directory_iterator(app.home().data_dir() / "netplay", error)) {
            logs.push_back(entry.path());
        }
        return logs;
    }

    // The cores are one-character files, enough because the fake does not load them. There is none
    // for the nes console, which the refusal test relies on. Creating the link throws if it is
    // already there, so call this once for a given folder.
    void make_retroarch_folder(const fs::path& folder) {
        fs::create_directories(folder / "cores");
        fs::create_symlink(KORVANE_HELPER_fake_emulator, folder / "retroarch");
        for (const std::string core : {"bsnes_mercury_balanced_libretro.so", "gambatte_libretro.so"}) {
            write_file(folder / "cores" / core);
        }
        // The ps1 core's name is asked of the program itself, so this folder follows the choice
        // made there.
        write_file(folder / "cores" / core_for_console("ps1").value());
    }

    // With create_file false, the database row points at a ROM that is not on disk.
    std::int64_t add_game(const std::string& console, const std::string& file, bool create_file = true) {
        const auto rom = tmp.path() / "roms" / file;
        if (create_file) write_file(rom);
        return test::add_game(app, {.file_path = rom.string(), .console_id = console});
    }

    std::string host_call(std::int64_t game) { return R"({"gameId":)" + std::to_string(game) + "}"; }

    // Declared first because the paths, the variables and the locations below are built from it.
    // Members are destroyed in reverse order, so the folder also outlives them.
    test::TempDir tmp;
    TestApp app;
    fs::path exe_dir = tmp.path() / "opt" / "a" / "b" / "bin";
    fs::path record = tmp.path() / "record.txt";
    fs::path release = tmp.path() / "release";
    // Set in this process's environment, from which the started emulator gets it. A test changes
    // one of these settings for a while by declaring another ScopedEnv on the same variable.
    test::ScopedEnv record_variable{"KORVANE_FAKE_RECORD", record.c_str()};
    test::ScopedEnv mode{"KORVANE_FAKE_MODE", ("wait-file:" + release.string()).c_str()};
    test::ScopedEnv said{"KORVANE_FAKE_LOG", hosting_line};
    // The executable named here is never created: what counts is its folder, where the search for
    // RetroArch begins.
    HostLocations host{[this]() -> std::expected<fs::path, std::string> { return exe_dir / "korvane"; },
                       "",
                       tmp.path() / "config",
                       tmp.path() / "no-cores",
                       tmp.path(),
                       tmp.path() / "skeleton.cfg"};
};

TEST_F(NetplayTest, HostStartsRetroArchAndAnswersTheAddressToShare) {
    const auto game = add_game("snes", "Mario World.sfc");
    const auto folder = exe_dir / "retroarch";
    const auto rom = (tmp.path() / "roms" / "Mario World.sfc").string();
    const auto core = (folder / "cores" / "bsnes_mercury_balanced_libretro.so").string();
    test::LogCapture log;
    // The first round has no retroarch.cfg and the second has one, which must add the
    // --appendconfig pair and nothing else. The first round's emulator is still running during the
    // second, as the release file is only written after the loop.
    for (bool with_config : {false, true}) {
        SCOPED_TRACE(with_config);
        // Otherwise recorded_args would find the previous round's record at once and read the
        // wrong arguments.
        fs::remove(record);
        if (with_config) write_file(folder / "retroarch.cfg");
        auto answer = app.call("netplay_host", host_call(game));
        ASSERT_TRUE(answer.ok) << answer.json;
        // The address depends on the machine, so the expected message is built from the same
        // function that answers the detection command.
        EXPECT_EQ(answer.value(), nlohmann::ordered_json::parse(fmt::format(
                                      R"({{"success":true,"message":"{}:55435"}})", netplay_detect_ip_body())));
        std::vector<std::string> expected = {
            (folder / "retroarch").string(), "-L", core, rom, "--host", "--port", "55435", "--nick", "Host"};
        if (with_config) {
            expected.push_back("--appendconfig");
            expected.push_back((folder / "retroarch.cfg").string());
        }
        expected.push_back("--verbose");
        auto args = recorded_args(record);
        // One more than expected for --log-file, whose name has a part the test cannot predict: 11
        // arguments without the configuration file, 13 with it. It is taken off the end and
        // checked by its start and its extension, and the rest is compared exactly.
        ASSERT_EQ(args.size(), expected.size() + 1);
        const std::string log_option = args.back();
        args.pop_back();
        EXPECT_EQ(args, expected);
        // RetroArch's log is a private file of the data folder, there while RetroArch runs.
        ASSERT_TRUE(log_option.starts_with("--log-file=" + (app.home().data_dir() / "netplay" / "host-").string()))
            << log_option;
        EXPECT_TRUE(log_option.ends_with(".log"));
        EXPECT_TRUE(fs::exists(log_option.substr(std::string("--log-file=").size())));
    }
    // Once RetroArch has ended, its logs go.
    write_file(release);
    // The logs of both rounds must go. They are removed after the emulators notice the release
    // file and exit, so this is polled instead of checked once.
    EXPECT_TRUE(wait_until([&] { return netplay_logs().empty(); }, 10s));

    // The first message belongs to the round without a configuration file. The logged command is a
    // shortened form: it quotes the ROM and leaves out the nickname, --verbose and the log option.
    EXPECT_EQ(
        log.messages("korvane_lib::netplay").at(0),
        fmt::format("Netplay Host : {} -L {} \"{}\" --host --port 55435", (folder / "retroarch").string(), core, rom));
    // Netplay is no play: no session, no launch status.
    EXPECT_EQ(app.call("get_launch_status").json, "\"idle\"");
    auto conn = app.db().lock();
    auto sessions = (**conn).prepare("SELECT COUNT(*) FROM sessions");
    // COUNT(*) gives one row even for an empty table, so a step without a row means the query
    // failed.
    ASSERT_TRUE(sessions && *sessions->step());
    EXPECT_EQ(*sessions->integer(0), 0);
}

// Three leftovers with three fates: a log with a name the program gives and no lock is removed,
// one that is locked is kept as in use, and one with a foreign name is not touched.
TEST_F(NetplayTest, LogsLeftByAProgramThatQuitGoAtTheNextStart) {
    const auto game = add_game("snes", "Mario World.sfc");
    const auto folder = app.home().data_dir() / "netplay";
    write_file(folder / "client-left01.log", "a Korvane that quit while its RetroArch ran");
    write_file(folder / "host-live01.log", "another Korvane's RetroArch, still running");
    // flock locks belong to the open file, not to the process. The program opening the same file
    // again in this process therefore meets the lock as if another Korvane held it.
    const int held = ::open((folder / "host-live01.log").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    write_file(folder / "notes.log", "a name the program never gives");
    ASSERT_TRUE(app.call("netplay_host", host_call(game)).ok);
    // Listed before the lock is let go, so the count describes the folder while the other log was
    // still in use.
    const auto logs = netplay_logs();
    ::close(held);
    // The locked log, the foreign one, and that of the RetroArch just started, which is still
    // running.
    EXPECT_EQ(logs.size(), 3u);
    EXPECT_FALSE(fs::exists(folder / "client-left01.log"));
    EXPECT_TRUE(fs::exists(folder / "host-live01.log"));
    EXPECT_TRUE(fs::exists(folder / "notes.log"));
}

TEST_F(NetplayTest, ALinkInPlaceOfTheLogFolderIsReplacedAndWhatItLeadsToKept) {
    const auto game = add_game("snes", "Mario World.sfc");
    const auto user_folder = tmp.path() / "projects";
    // Each file contains its own name, so its content can be checked later without a second table.
    // host-abc123.log has the form of a leftover log: a cleanup that went through the link would
    // delete it.
    for (const char* name : {"notes.log", "build.log", "host-abc123.log"}) write_file(user_folder / name, name);
    // The link is created inside the data folder, which must exist first.
    fs::create_directories(app.home().data_dir());
    fs::create_directory_symlink(user_folder, app.home().data_dir() / "netplay");

    ASSERT_TRUE(app.call("netplay_host", host_call(game)).ok);
    // Both checks are needed: is_directory follows links, so it would also hold if the link were
    // still there.
    EXPECT_FALSE(fs::is_symlink(app.home().data_dir() / "netplay"));
    EXPECT_TRUE(fs::is_directory(app.home().data_dir() / "netplay"));
    EXPECT_EQ(netplay_logs().size(), 1u);  // the log of the RetroArch just started
    for (const char* name : {"notes.log", "build.log", "host-abc123.log"}) {
        EXPECT_EQ(test::read_file(user_folder / name), name);
    }
    // Still three entries, so the new log was not written into the user's folder either.
    EXPECT_EQ(std::distance(fs::directory_iterator(user_folder), fs::directory_iterator()), 3);
}

// The log RetroArch was given is replaced by what a log reader must not wait on or take whole: it answers
// within its wait, and a failed start's RetroArch is ended.
TEST_F(NetplayTest, WhateverStandsAtTheLogPathTheAnswerComesInTime) {
    const auto game = add_game("gb", "Tetris.gb");
    // How long a RetroArch that was asked to stop is given to do so.
    app.state().launch->environment.stop_grace = 2s;
    const auto ended = tmp.path() / "ended";
    struct Case {
        const char* name;
        std::string log_as;
        // Short where the start cannot succeed, since those cases use the whole wait; the message
        // gives 500 ms as "1 s". The 1 GiB case gets 30 s because it must reach the words that
        // come after the gap.
        std::chrono::milliseconds wait;
        std::string answer;  // the rejection, or "" for a start
    } cases[] = {
        {"a FIFO", "fifo", 500ms, "RetroArch n'a pas confirmé l'hébergement après 1 s"},
        {"a link to an endless device", "link:/dev/zero", 500ms, "RetroArch n'a pas confirmé l'hébergement après 1 s"},
        {"a link to a log that says it hosts", "link:" + (tmp.path() / "elsewhere.log").string(), 500ms,
         "RetroArch n'a pas confirmé l'hébergement après 1 s"},
        {"1 GiB before RetroArch's words", "sparse:1073741824", 30s, ""},
    };
    // This log does say that hosting works, yet the case that links to it expects a timeout: a
    // link at the log's path must not be followed.
    write_file(tmp.path() / "elsewhere.log", hosting_line);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are evidence for the check on stopping below, so what the previous case left
        // must go.
        fs::remove(ended);
        fs::remove(record);
        app.state().launch->environment.netplay_wait = c.wait;
        // A started RetroArch runs until the test ends; one that fails is asked to stop.
        test::ScopedEnv mode_now("KORVANE_FAKE_MODE",
                                 c.answer.empty() ? "wait-file:" + release.string() : "wait-term:" + ended.string());
        // Tells the fake what to put where its log should be: a FIFO, a link to the given target,
        // or a file with that many bytes before the text.
        test::ScopedEnv log_as("KORVANE_FAKE_LOG_AS", c.log_as);
        const auto answer = app.call("netplay_host", host_call(game));
        if (c.answer.empty()) {
            EXPECT_TRUE(answer.ok) << answer.json;
            // A start that succeeds leaves its emulator running, so the checks below do not apply
            // to it. It is the last case of the table for the same reason: its log may still be
            // there, and a failing case after it expects an empty folder.
            continue;
        }
        EXPECT_EQ(answer.error(), c.answer);
        // Asked to stop once it had started (its record is written after its handler is set), or before.
        EXPECT_TRUE(fs::exists(ended) || !fs::exists(record));
        // What stood at the log's path is gone as well; the next check shows that removing the
        // link left its target as it was.
        EXPECT_TRUE(netplay_logs().empty());
        EXPECT_EQ(test::read_file(tmp.path() / "elsewhere.log"), hosting_line);
    }
}

TEST_F(NetplayTest, JoinPassesTheHostAddressAndPortApartAndAnswersOnceConnected) {
    const auto game = add_game("gb", "Tetris.gb");
    const auto folder = exe_dir / "retroarch";
    // The fixture's default is the host's line, so a client start needs this one to be answered as
    // connected.
    test::ScopedEnv connected("KORVANE_FAKE_LOG", connected_line);
    test::LogCapture log;
    // The ports include both ends of the valid range, 1 and 65535. The hosts cover numeric
    // addresses and names with a dot, a hyphen or capitals.
    struct Case {
        std::string host_ip;
        std::int32_t host_port;
    } cases[] = {{"25.1.2.3", 55435}, {"127.0.0.1", 1}, {"my-host.example", 65535}, {"Hamachi-PC", 2}};
    for (const auto& c : cases) {
        const std::string target = fmt::format("{}:{}", c.host_ip, c.host_port);
        SCOPED_TRACE(target);
        fs::remove(record);
        auto answer = app.call("netplay_join", fmt::format(R"({{"hostIp":"{}","hostPort":{},"gameId":{}}})", c.host_ip,
                                                           c.host_port, game));
        ASSERT_TRUE(answer.ok) << answer.json;
        // The raw text is compared, so the order of the fields is checked too.
        EXPECT_EQ(answer.json, R"({"success":true,"message":"Connecte a )" + target + "\"}");
        auto args = recorded_args(record);
        ASSERT_FALSE(args.empty());
        EXPECT_TRUE(args.back().starts_with("--log-file=" + (app.home().data_dir() / "netplay" / "client-").string()));
        args.pop_back();
        EXPECT_EQ(args, (std::vector<std::string>{
                            (folder / "retroarch").string(), "-L", (folder / "cores" / "gambatte_libretro.so").string(),
                            (tmp.path() / "roms" / "Tetris.gb").string(), "--connect", c.host_ip, "--port",
                            std::to_string(c.host_port), "--nick", "Client", "--verbose"}));
    }
    EXPECT_EQ(log.messages("korvane_lib::netplay").at(0),
              fmt::format("Netplay Client : {} -L {} \"{}\" --connect 25.1.2.3:55435", (folder / "retroarch").string(),
                          (folder / "cores" / "gambatte_libretro.so").string(),
                          (tmp.path() / "roms" / "Tetris.gb").string()));
    // 2147483648 is one more than an i32 holds, so it is refused while the arguments are decoded,
    // with a different message from a port that fits the type but is outside 1-65535.
    EXPECT_EQ(app.call("netplay_join", R"({"hostIp":"1.2.3.4","hostPort":2147483648,"gameId":1})").error(),
              "invalid args `hostPort` for command `netplay_join`: invalid value: integer `2147483648`, expected i32");
}

// The extensions a core opens, as its information file (libretro-core-info) lists them.
std::vector<std::string> core_extensions(const std::string& core) {
    // The information file has the core's name with another extension: x_libretro.so is described
    // by x_libretro.info.
    const auto info = fs::path("/usr/share/libretro/info") / fs::path(core).replace_extension(".info");
    std::ifstream in(info);
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view key = "supported_extensions = \"";
        if (!line.starts_with(key) || !line.ends_with('"')) continue;
        std::vector<std::string> extensions;
        // The length leaves out the closing quote, so a line ending in "cue|chd" in quotes gives
        // cue and chd.
        std::stringstream list(line.substr(key.size(), line.size() - key.size() - 1));
        for (std::string extension; std::getline(list, extension, '|');) extensions.push_back(extension);
        return extensions;
    }
    // A missing file and a file without that line both give an empty list, which the caller takes
    // as the core's information not being installed.
    return {};
}

// A multi-track disc is hosted and joined on what a launch starts it on, its cue sheet, which the core opens:
// never on its first track, which it does not.
TEST_F(NetplayTest, ADiscIsPlayedOnlineOnTheContentALaunchStartsAndItsCoreOpens) {
    const std::string core = core_for_console("ps1").value();
    const auto extensions = core_extensions(core);
    if (extensions.empty()) return test::missing_retroarch("no information file for " + core);
    const auto disc = tmp.path() / "roms" / "Vast Quest (USA)";
    const auto track = disc / "Vast Quest (USA) (Track 1).bin";
    // The row names the first track, not the cue sheet, so the commands have to find the sheet
    // themselves.
    const auto game = test::add_game(app, {.file_path = track.string(), .console_id = "ps1"});
    write_file(track);
    write_file(disc / "Vast Quest (USA) (Track 2).bin");
    write_file(disc / "Vast Quest (USA).cue",
               "FILE \"Vast Quest (USA) (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
               "FILE \"Vast Quest (USA) (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n");
    // Checked before any command: for this track a launch uses the cue sheet. The loop below then
    // compares what RetroArch was given with this same path.
    const auto content = retroarch_content_path(track, "ps1");
    ASSERT_EQ(content, disc / "Vast Quest (USA).cue");
    const auto opens = [&](const fs::path& file) {
        // extension() includes the dot and the information file's list does not, so it is cut off.
        // The file must have an extension: substr(1) throws on an empty string.
        return std::ranges::find(extensions, file.extension().string().substr(1)) != extensions.end();
    };
    // If the core did open .bin files, starting on the track would work too and the test would
    // show nothing.
    ASSERT_FALSE(opens(track));

    // Host and client must start on the same content, but each needs its own log line to be
    // answered as a success.
    struct Side {
        const char* command;
        std::string payload;
        const char* said;
    } sides[] = {
        {"netplay_host", host_call(game), hosting_line},
        {"netplay_join", fmt::format(R"({{"hostIp":"25.1.2.3","hostPort":55435,"gameId":{}}})", game), connected_line}};
    for (const auto& [command, payload, said_now] : sides) {
        SCOPED_TRACE(command);
        fs::remove(record);
        test::ScopedEnv log_line("KORVANE_FAKE_LOG", said_now);
        ASSERT_TRUE(app.call(command, payload).ok);
        const auto args = recorded_args(record);
        // Guards the fixed positions read below: the program, -L, the core, then the content.
        ASSERT_GE(args.size(), 4u);
        EXPECT_EQ(args[1], "-L");
        EXPECT_EQ(args[2], (exe_dir / "retroarch" / "cores" / core).string());
        EXPECT_EQ(args[3], content.string());
        EXPECT_TRUE(opens(args[3])) << args[3];
    }
}

TEST_F(NetplayTest, JoinRefusesBadAddressesAndPortsBeforeAnythingStarts) {
    const auto game = add_game("gb", "Tetris.gb");
    struct Case {
        // Kept as JSON so that the payload is escaped by the library; the case with a line break
        // would not be valid JSON if pasted in by hand. A leading hyphen is among the refusals
        // because the address becomes an argument of its own, where "-v" would read as an option.
        // The 254 letters are one more than a DNS name may have.
        nlohmann::json host_ip;
        std::int32_t host_port;
        std::string error;
    } cases[] = {
        {"", 55435, "Adresse de l'hôte invalide : \"\""},
        {"-v", 55435, "Adresse de l'hôte invalide : \"-v\""},
        {"--port=1", 55435, "Adresse de l'hôte invalide : \"--port=1\""},
        {"25.1.2.3:55435", 55435, "Adresse de l'hôte invalide : \"25.1.2.3:55435\""},
        {"; rm -rf /", 55435, "Adresse de l'hôte invalide : \"; rm -rf /\""},
        {"a b", 55435, "Adresse de l'hôte invalide : \"a b\""},
        {"hôte", 55435, "Adresse de l'hôte invalide : \"hôte\""},
        {"host\n", 55435, "Adresse de l'hôte invalide : \"host\n\""},
        {std::string(254, 'a'), 55435, fmt::format("Adresse de l'hôte invalide : \"{}\"", std::string(254, 'a'))},
        {"25.1.2.3", 0, "Port de l'hôte invalide : 0 (1-65535 uniquement)"},
        {"25.1.2.3", -1, "Port de l'hôte invalide : -1 (1-65535 uniquement)"},
        {"25.1.2.3", 65536, "Port de l'hôte invalide : 65536 (1-65535 uniquement)"},
        {"25.1.2.3", 2147483647, "Port de l'hôte invalide : 2147483647 (1-65535 uniquement)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The same bad address or port is sent for the real game and for 999, which does not
        // exist. Getting the same error for both shows that the lookup comes later.
        const auto payload = [&](std::int64_t id) {
            return nlohmann::json{{"hostIp", c.host_ip}, {"hostPort", c.host_port}, {"gameId", id}}.dump();
        };
        EXPECT_EQ(app.call("netplay_join", payload(game)).error(), c.error);
        EXPECT_EQ(app.call("netplay_join", payload(999)).error(), c.error);  // checked before the game
    }
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(NetplayTest, RefusalsComeInTheirOrder) {
    const auto beside = exe_dir / "retroarch";
    struct Case {
        const char* name;
        // Run just before its case, and what it changes stays. The later cases build on this: once
        // the folder beside the executable is removed it is gone for the rest of the table, so the
        // order of the cases matters.
        std::function<std::int64_t()> arrange;
        std::string error;
    } cases[] = {
        {"no such game", [] { return 999; }, "Jeu introuvable"},
        {"game row unreadable",
         [&] {
             const auto game = add_game("snes", "Broken.sfc");
             // SQLite stores a blob in the column unchanged, so reading it as text fails. The row
             // exists, hence a reading error and not "Jeu introuvable".
             app.exec("UPDATE games SET console_id = X'00' WHERE id = " + std::to_string(game));
             return game;
         },
         "Erreur lecture jeu : Invalid column type Blob at index: 1, name: console_id"},
        {"file checked before the console", [&] { return add_game("gbc", "Gone.gbc", false); },
         "Le fichier ROM est introuvable"},
        {"gbc has no netplay core", [&] { return add_game("gbc", "Zelda.gbc"); },
         "Console 'gbc' non supportee pour le netplay"},
        {"console ids are case-sensitive", [&] { return add_game("SNES", "Upper.sfc"); },
         "Console 'SNES' non supportee pour le netplay"},
        {"core missing", [&] { return add_game("nes", "Zelda.nes"); }, "Core mesen_libretro.so introuvable"},
        {"nothing found",
         [&] {
             fs::remove_all(beside);
             return add_game("snes", "A.sfc");
         },
         "RetroArch introuvable"},
        {"first candidate lacks the program though a later one holds it",
         [&] {
             // An empty RetroArch folder beside the executable comes before the complete one a
             // level up. The search settles on the first folder that exists and does not go on
             // when the program is missing from it.
             fs::create_directories(exe_dir / "RetroArch");
             make_retroarch_folder(exe_dir.parent_path() / "retroarch");
             return add_game("snes", "B.sfc");
         },
         "RetroArch introuvable"},
        {"executable unknown",
         [&] {
             // Takes effect on the next command because the app asks the fixture for its locations
             // through the function set in SetUp.
             host.executable_path = []() -> std::expected<fs::path, std::string> { return std::unexpected("perdu"); };
             return add_game("snes", "C.sfc");
         },
         "Erreur exe : perdu"},
        {"executable without a folder",
         [&] {
             // A bare file name has an empty parent path, so there is no folder to search from.
             host.executable_path = []() -> std::expected<fs::path, std::string> { return fs::path("korvane"); };
             return add_game("snes", "D.sfc");
         },
         "Dossier parent introuvable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called once for a case, since it adds a game and may change folders; both commands are
        // then tried on that game and must refuse it with the same words.
        const auto game = c.arrange();
        EXPECT_EQ(app.call("netplay_host", host_call(game)).error(), c.error);
        EXPECT_EQ(
            app.call("netplay_join", R"({"hostIp":"25.1.2.3","hostPort":1,"gameId":)" + std::to_string(game) + "}")
                .error(),
            c.error);
    }
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(NetplayTest, FindsTheFolderNormalPlayDoesNotLookIn) {
    // The folder beside the executable would be found first, so it has to go for the one above to
    // be reached.
    fs::remove_all(exe_dir / "retroarch");
    const auto up = exe_dir.parent_path() / "RetroArch";
    make_retroarch_folder(up);
    const auto game = add_game("snes", "Mario.sfc");
    ASSERT_TRUE(app.call("netplay_host", host_call(game)).ok);
    // The path is built by appending ".." to the executable's folder and is not simplified, so the
    // expected text has to contain it as well.
    EXPECT_EQ(recorded_args(record).at(0), (exe_dir / ".." / "RetroArch" / "retroarch").string());

    // The setting wins when its folder holds the program.
    const auto configured = tmp.path() / "configured";
    make_retroarch_folder(configured);
    app.exec("INSERT OR REPLACE INTO settings VALUES ('retroarch_path', '" + configured.string() + "')");
    // The first start's record would otherwise be read as the second's.
    fs::remove(record);
    ASSERT_TRUE(app.call("netplay_host", host_call(game)).ok);
    EXPECT_EQ(recorded_args(record).at(0), (configured / "retroarch").string());
}

TEST_F(NetplayTest, StartFailuresAndPoisonedLock) {
    const auto game = add_game("snes", "Mario.sfc");
    // The program is a link to the fake emulator, so it must be removed before the next line
    // writes that path: writing through the link would overwrite the fake itself.
    fs::remove(exe_dir / "retroarch" / "retroarch");
    write_file(exe_dir / "retroarch" / "retroarch", "not a program");  // exists, cannot be executed
    // Only the start is compared, because the system's own reason follows it.
    EXPECT_TRUE(app.call("netplay_host", host_call(game)).error().starts_with("Erreur lancement RetroArch host : "));
    EXPECT_TRUE(app.call("netplay_join", R"({"hostIp":"h","hostPort":1,"gameId":)" + std::to_string(game) + "}")
                    .error()
                    .starts_with("Erreur lancement RetroArch client : "));

    // Comes last because commands that need the database fail from here on. Detecting the address
    // does not use it, so that command still answers.
    app.db().conn().poison();
    EXPECT_EQ(app.call("netplay_host", host_call(game)).error(), test::poisoned_lock_error(lock_db_prefix));
    EXPECT_EQ(app.call("netplay_detect_ip").value(), netplay_detect_ip_body());
}

TEST_F(NetplayTest, RetroArchsRefusalIsAnsweredWithItsReasonAndItIsEnded) {
    const auto game = add_game("gb", "Tetris.gb");
    // Bounds the case that ignores the request to stop: its answer can come only after this time
    // has passed.
    app.state().launch->environment.stop_grace = 2s;
    const auto ended = tmp.path() / "ended";
    // In this mode the fake runs until it is asked to stop and then leaves the file, which proves
    // that the request reached it.
    const std::string ends_when_asked = "wait-term:" + ended.string();
    const std::string join = fmt::format(R"({{"hostIp":"127.0.0.1","hostPort":52445,"gameId":{}}})", game);
    struct Case {
        const char* name;
        std::string command;
        std::string payload;
        std::string mode;
        std::string said;
        std::string error;
        // What RetroArch says or does is answered at once: only a silent one waits the whole bound.
        std::chrono::milliseconds wait = 30s;
    } cases[] = {
        {"port taken", "netplay_host", host_call(game), ends_when_asked,
         "[ERROR] [Netplay] Failed to bind port 55435.\n", "Port 55435 déjà utilisé : impossible d'héberger la partie"},
        {"nothing listens", "netplay_join", join, ends_when_asked,
         "[ERROR] [Netplay] Failed to connect to host 127.0.0.1 on port 52445.\n",
         "Hôte injoignable : rien ne répond à 127.0.0.1:52445"},
        {"RetroArch quits at once", "netplay_join", join, "exit:0", "",
         "RetroArch s'est fermé avant de rejoindre 127.0.0.1:52445"},
        {"RetroArch says nothing", "netplay_join", join, ends_when_asked, "",
         "Pas de réponse de 127.0.0.1:52445 après 1 s", 500ms},
        {"nor does it quit when asked", "netplay_host", host_call(game), "ignore-term", "",
         "RetroArch n'a pas confirmé l'hébergement après 1 s", 500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ended);
        fs::remove(record);
        app.state().launch->environment.netplay_wait = c.wait;
        test::ScopedEnv mode_now("KORVANE_FAKE_MODE", c.mode);
        test::ScopedEnv said_now("KORVANE_FAKE_LOG", c.said);
        test::LogCapture log;
        EXPECT_EQ(app.call(c.command, c.payload).error(), c.error);
        // The reason given to the user is also written to the program's log.
        EXPECT_TRUE(log.contains("Netplay refusé : " + c.error));
        // The RetroArch that failed is not left running, nor is its log left behind.
        // Asked to stop once it had started (its record is written after its handler is set), or before.
        if (c.mode == ends_when_asked) {
            EXPECT_TRUE(fs::exists(ended) || !fs::exists(record));
        }
        // Checked once, without polling: after a failed start the log must already be gone when
        // the answer arrives, unlike the logs of a RetroArch that ran and ended later.
        EXPECT_TRUE(netplay_logs().empty());
    }
}

// Debian's RetroArch, as host and client on 127.0.0.1: each start answers what RetroArch did.
TEST(RealNetplay, StartsAnswerWhatRetroArchDid) {
    test::TempDir tmp;
    auto retroarch = test::HeadlessRetroArch::prepare(tmp.path());
    if (!retroarch) return test::missing_retroarch("retroarch or its gambatte core is not installed");
    // The netplay port is fixed, so two suites on one machine would take it from each other. The
    // lock is held until the test ends.
    const test::MachinePortLock port_lock(netplay_port);
    // A suite beside this one may let the lock go before its RetroArch has let the port go.
    if (!test::wait_until([] { return test::tcp_port_free(netplay_port); }, 90s))
        GTEST_SKIP() << "port " << netplay_port << " is in use";
    // Set before the app and the RetroArch runs, so that both use the temporary folder and not the
    // user's own settings.
    test::ScopedEnv home("HOME", tmp.path().c_str());
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (tmp.path() / "config").c_str());
    TestApp app;
    const auto host = retroarch->host();
    app.state().launch->environment.host = [host] { return host; };
    // The first game of a new database, which is why the payloads below can name id 1.
    test::add_game(app, {.name = "Tiny", .file_path = retroarch->rom().string(), .console_id = "gb"});
    // Naming the run first is what lets ended find the process id of that particular RetroArch
    // afterwards.
    const auto call = [&](const std::string& run, const std::string& command, const std::string& payload) {
        retroarch->next_run(run);
        return app.call(command, payload, 90s);
    };
    const auto join = [&](const std::string& host_ip, int port) {
        return fmt::format(R"({{"hostIp":"{}","hostPort":{},"gameId":1}})", host_ip, port);
    };
    // A failed start's RetroArch has been ended by the time the answer comes.
    const auto ended = [&](const std::string& run) {
        // An empty file means that RetroArch never started, which counts as a failure. Otherwise
        // its first line is the process id, and the process is gone once /proc has no entry for
        // it.
        const std::string pid = test::read_file(retroarch->pid_file_of(run));
        return !pid.empty() && wait_until([&] { return !fs::exists("/proc/" + pid.substr(0, pid.find('\n'))); }, 5s);
    };
    // Returns the first host log it finds. That is the running host's: this is called after the
    // second host has failed, and a failed start's log is removed.
    const auto host_log = [&] {
        for (const auto& entry : fs::directory_iterator(app.home().data_dir() / "netplay")) {
            if (entry.path().filename().string().starts_with("host-")) return test::read_file(entry.path());
        }
        return std::string();
    };

    // The runs come first and their results are only stored; the checks follow terminate_all, so a
    // failed one cannot leave a RetroArch running. The order matters: this host must hold the port
    // for the second one to be refused and for the client to have something to join.
    const auto hosted = call("host", "netplay_host", R"({"gameId":1})");
    const auto second_host = call("second-host", "netplay_host", R"({"gameId":1})");
    const bool second_ended = ended("second-host");
    const auto joined = call("client", "netplay_join", join("127.0.0.1", netplay_port));
    // Looked for only if the join succeeded, so a failed one does not cost another 20 s. "Client"
    // is the nickname the join command passes.
    const bool host_saw_client =
        joined.ok &&
        wait_until([&] { return host_log().find("Got connection from: \"Client\"") != std::string::npos; }, 20s);
    // A port that was just found free, so nothing answers there.
    const int nobody = test::free_local_port();
    const auto unreachable = call("unreachable", "netplay_join", join("127.0.0.1", nobody));
    const bool unreachable_ended = ended("unreachable");
    // Names under .invalid are reserved and do not resolve, so this fails at the lookup and not at
    // the connection.
    const auto unknown = call("unknown", "netplay_join", join("no-such-host.invalid", netplay_port));
    const bool unknown_ended = ended("unknown");
    // Read while the host is still running, because its log is removed once it ends.
    const std::string logs = host_log();
    retroarch->terminate_all();

    ASSERT_TRUE(hosted.ok) << hosted.json;
    // The part before the port is this machine's address and differs from one machine to another.
    EXPECT_TRUE(hosted.value()["message"].get<std::string>().ends_with(":55435")) << hosted.json;
    EXPECT_EQ(second_host.error(), "Port 55435 déjà utilisé : impossible d'héberger la partie");
    EXPECT_TRUE(second_ended);
    EXPECT_EQ(joined.json, R"({"success":true,"message":"Connecte a 127.0.0.1:55435"})");
    EXPECT_TRUE(host_saw_client) << logs;
    EXPECT_EQ(unreachable.error(), fmt::format("Hôte injoignable : rien ne répond à 127.0.0.1:{}", nobody));
    EXPECT_TRUE(unreachable_ended);
    EXPECT_EQ(unknown.error(), "Hôte introuvable : aucune adresse pour « no-such-host.invalid »");
    EXPECT_TRUE(unknown_ended);
}

}  // namespace
}  // namespace korvane
