/*
 * Exercises host address detection and the netplay commands, from the JSON call down to the argv a
 * started program receives. The detection tests feed tables of text or interfaces to plain
 * functions. The fixture tests put a fake emulator where the app looks for RetroArch, call a
 * command, then read back the record file that emulator wrote, so an absent record means nothing
 * was started. Fixture state is shared within a test: tests change the folders, the `host` member
 * or the database between calls, and remove the record before launching again. The last test runs
 * real RetroArch processes against each other and is skipped when they or the port are
 * unavailable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "netplay.h"
#include "support/files.h"
#include "support/real_retroarch.h"
#include "support/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestApp;

// Creates the missing parent folders first. The stream follows symlinks, so writing to a path that
// is a link changes the link's target.
void write_file(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The argv the fake emulator recorded, argv[0] first.
std::vector<std::string> recorded_args(const fs::path& record) {
    // The command can answer before the started program has written its record, so this polls for
    // up to 10 seconds. If no record appears, the file fails to open and the result is empty,
    // which makes the caller's comparison fail instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::vector<std::string> args;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        // Drops the four characters of the "arg " prefix, so "arg --host" gives "--host". Lines
        // without the prefix are ignored.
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
        {"section ends at a line without colon",
         "Hamachi\nWireless LAN adapter\n   IPv4 Address. . . : 5.6.7.8\n", "Hamachi non detecte"},
        {"25. outside a section", "Ethernet:\n   IPv4 Address. . . : 25.9.9.9\n", "25.9.9.9"},
        {"second pass takes a line without colon whole", "25.4.4.4 IPv4\n", "25.4.4.4 IPv4"},
        {"250. is not Hamachi", "Hamachi:\n   IPv4 Address. . . : 250.1.2.3\n", "Hamachi non detecte"},
        {"the whole rest of the line", "Hamachi:\n   IPv4 Address. . . : 25.1.2.3 (Préféré)\n",
         "25.1.2.3 (Préféré)"},
        {"section address wins over an earlier 25.",
         "Eth:\n IPv4 Address: 25.0.0.1\nHamachi:\n IPv4 Address: 5.0.0.2\n", "5.0.0.2"},
        {"text after the last colon", "Hamachi:\n IPv6 / IPv4 Address : x : 25.7.7.7\n", "25.7.7.7"},
        {"no address", "Windows IP Configuration\n", "Hamachi non detecte"},
        {"invalid UTF-8 is tolerated", "Hamachi \xff:\n IPv4 Address : 25.1.1.1\n", "25.1.1.1"},
        {"empty", "", "Hamachi non detecte"},
    };
    // The case name is printed on failure, since the loop continues past a mismatch and the line
    // number alone would not tell which row broke.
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

// A RetroArch folder beside a pretend executable whose program is the fake emulator.
class NetplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any command runs because the fake emulator inherits the environment of this
        // process and learns from it where to write its argv.
        setenv("KORVANE_FAKE_RECORD", record.c_str(), 1);
        make_retroarch_folder(exe_dir / "retroarch");
        // Reads the `host` member at each call rather than capturing a copy, so a test can replace
        // `host.executable_path` after SetUp and the next command sees it.
        app.state().launch->environment.host = [this] { return host; };
    }
    // The environment belongs to the whole test process, so the variable would otherwise leak into
    // later tests.
    void TearDown() override { unsetenv("KORVANE_FAKE_RECORD"); }

    void make_retroarch_folder(const fs::path& folder) {
        fs::create_directories(folder / "cores");
        // A link gives the fake emulator the path and name the app expects. Creating it throws if
        // the name is already taken, so call this once per folder.
        fs::create_symlink(KORVANE_HELPER_fake_emulator, folder / "retroarch");
        // Just these two cores exist, which lets a test provoke the missing core error by using a
        // console that needs another one.
        for (const char* core : {"bsnes_mercury_balanced_libretro.so", "gambatte_libretro.so"}) {
            write_file(folder / "cores" / core);
        }
    }

    // Returns the new row's id for use as `gameId`. With `create_file` false the row points at a
    // ROM that does not exist, which is how the missing file refusal is reached.
    std::int64_t add_game(const std::string& console, const std::string& file, bool create_file = true) {
        const auto rom = tmp.path() / "roms" / file;
        if (create_file) write_file(rom);
        app.exec("INSERT INTO games (name, file_path, console_id, added_at) VALUES ('Jeu', '" + rom.string() +
                 "', '" + console + "', 'x')");
        // SQLite keeps the last inserted rowid per connection, so it is read through the app's
        // own. The guard is released on return, before the test calls a command that needs the
        // database.
        auto conn = app.db().lock();
        return (**conn).last_insert_rowid();
    }

    std::string host_call(std::int64_t game) {
        return R"({"gameId":)" + std::to_string(game) + "}";
    }

    // Declared first because the members below build their paths from it, and members are
    // initialised in declaration order. It is also destroyed last, after the app.
    test::TempDir tmp;
    TestApp app;
    // Nested deeply enough that the folders up to three levels above the executable still lie
    // inside the temporary directory.
    fs::path exe_dir = tmp.path() / "opt" / "a" / "b" / "bin";
    fs::path record = tmp.path() / "record.txt";
    // The fixture never creates the executable file itself; the tests place their RetroArch
    // folders relative to its parent folder.
    platform::HostLocations host{[this]() -> std::expected<fs::path, std::string> { return exe_dir / "korvane"; },
                                 "", tmp.path() / "config", tmp.path() / "no-cores", tmp.path()};
};

TEST_F(NetplayTest, HostStartsRetroArchAndAnswersTheAddressToShare) {
    const auto game = add_game("snes", "Mario World.sfc");
    const auto folder = exe_dir / "retroarch";
    const auto rom = (tmp.path() / "roms" / "Mario World.sfc").string();
    const auto core = (folder / "cores" / "bsnes_mercury_balanced_libretro.so").string();
    test::LogCapture log;
    // The run without a config must come first, because retroarch.cfg stays in place once written.
    for (bool with_config : {false, true}) {
        SCOPED_TRACE(with_config);
        // Without this the second pass would find the first run's record at once and compare stale
        // arguments.
        fs::remove(record);
        if (with_config) write_file(folder / "retroarch.cfg");
        auto answer = app.call("netplay_host", host_call(game));
        ASSERT_TRUE(answer.ok) << answer.json;
        // The address depends on the machine running the test, so the expectation asks the same
        // detection function instead of fixing a value.
        EXPECT_EQ(answer.value(), nlohmann::ordered_json::parse(
                                      fmt::format(R"({{"success":true,"message":"{}:55435"}})", netplay_detect_ip_body())));
        std::vector<std::string> expected = {(folder / "retroarch").string(), "-L", core, rom, "--host", "--port",
                                             "55435", "--nick", "Host"};
        if (with_config) {
            expected.push_back("--appendconfig");
            expected.push_back((folder / "retroarch.cfg").string());
        }
        EXPECT_EQ(recorded_args(record), expected);
    }
    // The first message belongs to the pass without a config. The log quotes the ROM path for
    // reading, but the recorded argv holds it unquoted as one argument, even with the space in
    // "Mario World.sfc".
    EXPECT_EQ(log.messages("korvane_lib::netplay").at(0),
              fmt::format("Netplay Host : {} -L {} \"{}\" --host --port 55435", (folder / "retroarch").string(), core,
                          rom));
    // Netplay is no play: no session, no launch status.
    EXPECT_EQ(app.call("get_launch_status").json, "\"idle\"");
    auto conn = app.db().lock();
    auto sessions = (**conn).prepare("SELECT COUNT(*) FROM sessions");
    // An aggregate query yields one row even on an empty table, so the step must succeed before
    // the count is read.
    ASSERT_TRUE(sessions && *sessions->step());
    EXPECT_EQ(*sessions->integer(0), 0);
}

TEST_F(NetplayTest, JoinPassesTheHostAddressAndPortApart) {
    const auto game = add_game("gb", "Tetris.gb");
    const auto folder = exe_dir / "retroarch";
    test::LogCapture log;
    struct Case {
        // The rows cover both ends of the port range, 1 and 65535, and host names as well as
        // dotted addresses.
        std::string host_ip;
        std::int32_t host_port;
    } cases[] = {{"25.1.2.3", 55435}, {"127.0.0.1", 1}, {"my-host.example", 65535}, {"Hamachi-PC", 2}};
    for (const auto& c : cases) {
        const std::string target = fmt::format("{}:{}", c.host_ip, c.host_port);
        SCOPED_TRACE(target);
        fs::remove(record);
        auto answer = app.call("netplay_join", fmt::format(R"({{"hostIp":"{}","hostPort":{},"gameId":{}}})",
                                                           c.host_ip, c.host_port, game));
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(answer.json, R"({"success":true,"message":"Connecte a )" + target + "\"}");
        // The answer joins address and port with a colon, while the emulator must get them as two
        // separate options, `--connect` and `--port`.
        EXPECT_EQ(recorded_args(record),
                  (std::vector<std::string>{(folder / "retroarch").string(), "-L",
                                            (folder / "cores" / "gambatte_libretro.so").string(),
                                            (tmp.path() / "roms" / "Tetris.gb").string(), "--connect", c.host_ip,
                                            "--port", std::to_string(c.host_port), "--nick", "Client"}));
    }
    EXPECT_EQ(log.messages("korvane_lib::netplay").at(0),
              fmt::format("Netplay Client : {} -L {} \"{}\" --connect 25.1.2.3:55435", (folder / "retroarch").string(),
                          (folder / "cores" / "gambatte_libretro.so").string(),
                          (tmp.path() / "roms" / "Tetris.gb").string()));
    // 2147483648 is one above the largest 32-bit signed integer, so decoding the arguments fails
    // before the port range is looked at. The largest value that still decodes, 2147483647, gets
    // the range error in the next test.
    EXPECT_EQ(app.call("netplay_join", R"({"hostIp":"1.2.3.4","hostPort":2147483648,"gameId":1})").error(),
              "invalid args `hostPort` for command `netplay_join`: invalid value: integer `2147483648`, expected i32");
}

TEST_F(NetplayTest, JoinRefusesBadAddressesAndPortsBeforeAnythingStarts) {
    const auto game = add_game("gb", "Tetris.gb");
    struct Case {
        // Held as JSON so that `dump` escapes it; the newline in "host\n" would make a
        // hand-written payload invalid.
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
        const auto payload = [&](std::int64_t id) {
            return nlohmann::json{{"hostIp", c.host_ip}, {"hostPort", c.host_port}, {"gameId", id}}.dump();
        };
        EXPECT_EQ(app.call("netplay_join", payload(game)).error(), c.error);
        // No game has id 999, so getting the address or port error here instead of "Jeu
        // introuvable" proves the order of the checks.
        EXPECT_EQ(app.call("netplay_join", payload(999)).error(), c.error);  // checked before the game
    }
    // One check covers every row, since the record is not removed inside the loop.
    EXPECT_FALSE(fs::exists(record));
}

// Rows are not independent: each `arrange` runs just before its calls and its changes to folders
// and `host` remain for the rows after it. Reordering them changes what they test.
TEST_F(NetplayTest, RefusalsComeInTheirOrder) {
    const auto beside = exe_dir / "retroarch";
    struct Case {
        const char* name;
        std::function<std::int64_t()> arrange;
        std::string error;
    } cases[] = {
        {"no such game", [] { return 999; }, "Jeu introuvable"},
        {"file checked before the console", [&] { return add_game("gbc", "Gone.gbc", false); },
         "Le fichier ROM est introuvable"},
        {"gbc has no netplay core", [&] { return add_game("gbc", "Zelda.gbc"); },
         "Console 'gbc' non supportee pour le netplay"},
        {"console ids are case-sensitive", [&] { return add_game("SNES", "Upper.sfc"); },
         "Console 'SNES' non supportee pour le netplay"},
        {"core missing",
         [&] { return add_game("nes", "Zelda.nes"); }, "Core mesen_libretro.so introuvable"},
        {"nothing found",
         [&] {
             // Removes the link to the fake emulator, not the program behind it. The folder stays
             // gone for the following rows.
             fs::remove_all(beside);
             return add_game("snes", "A.sfc");
         },
         "RetroArch introuvable"},
        {"first candidate lacks the program though a later one holds it",
         [&] {
             // An empty folder beside the executable is found before the complete one a level up.
             // The search settles on the first folder that exists, so the program is reported
             // missing.
             fs::create_directories(exe_dir / "RetroArch");
             make_retroarch_folder(exe_dir.parent_path() / "retroarch");
             return add_game("snes", "B.sfc");
         },
         "RetroArch introuvable"},
        {"executable unknown",
         [&] {
             host.executable_path = []() -> std::expected<fs::path, std::string> { return std::unexpected("perdu"); };
             return add_game("snes", "C.sfc");
         },
         "Erreur exe : perdu"},
        {"executable without a folder",
         [&] {
             // A bare file name has an empty parent path, which leaves no folder to search from.
             host.executable_path = []() -> std::expected<fs::path, std::string> { return fs::path("korvane"); };
             return add_game("snes", "D.sfc");
         },
         "Dossier parent introuvable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto game = c.arrange();
        EXPECT_EQ(app.call("netplay_host", host_call(game)).error(), c.error);
        // Address and port are valid here, so the join gets past its own checks and must then
        // refuse for the same reasons as the host command.
        EXPECT_EQ(app.call("netplay_join", R"({"hostIp":"25.1.2.3","hostPort":1,"gameId":)" + std::to_string(game) +
                                               "}")
                      .error(),
                  c.error);
    }
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(NetplayTest, FindsTheFolderNormalPlayDoesNotLookIn) {
    fs::remove_all(exe_dir / "retroarch");
    const auto up = exe_dir.parent_path() / "RetroArch";
    make_retroarch_folder(up);
    const auto game = add_game("snes", "Mario.sfc");
    ASSERT_TRUE(app.call("netplay_host", host_call(game)).ok);
    // The path is passed on as it was built, with ".." left in, so the expectation must spell it
    // that way and not as `up`.
    EXPECT_EQ(recorded_args(record).at(0), (exe_dir / ".." / "RetroArch" / "retroarch").string());

    // The setting wins when its folder holds the program.
    const auto configured = tmp.path() / "configured";
    // The folder found in the first half still exists, so the second launch shows the setting
    // taking precedence over it.
    make_retroarch_folder(configured);
    app.exec("INSERT OR REPLACE INTO settings VALUES ('retroarch_path', '" + configured.string() + "')");
    fs::remove(record);
    ASSERT_TRUE(app.call("netplay_host", host_call(game)).ok);
    EXPECT_EQ(recorded_args(record).at(0), (configured / "retroarch").string());
}

TEST_F(NetplayTest, StartFailuresAndPoisonedLock) {
    const auto game = add_game("snes", "Mario.sfc");
    // The link has to go first: writing through it would overwrite the fake emulator that other
    // tests use.
    fs::remove(exe_dir / "retroarch" / "retroarch");
    write_file(exe_dir / "retroarch" / "retroarch", "not a program");  // exists, cannot be executed
    EXPECT_TRUE(app.call("netplay_host", host_call(game)).error().starts_with("Erreur lancement RetroArch host : "));
    EXPECT_TRUE(app.call("netplay_join", R"({"hostIp":"h","hostPort":1,"gameId":)" + std::to_string(game) + "}")
                    .error()
                    .starts_with("Erreur lancement RetroArch client : "));

    // Comes last because database access through this app fails from here on. Detecting the
    // address still answers, so it does not depend on the lock.
    app.db().conn().poison();
    EXPECT_EQ(app.call("netplay_host", host_call(game)).error(), "Lock DB : poisoned lock: another task failed inside");
    EXPECT_EQ(app.call("netplay_detect_ip").value(), netplay_detect_ip_body());
}

// Two of Debian's RetroArch, a host and a client, started by the commands and connected on 127.0.0.1.
TEST(RealNetplay, HostAndJoinConnectOnLoopback) {
    test::TempDir tmp;
    auto retroarch = test::HeadlessRetroArch::prepare(tmp.path());
    if (!retroarch) return test::missing_retroarch("retroarch or its gambatte core is not installed");
    // The host has to listen on this port, so another program holding it would fail the test for
    // reasons unrelated to the code.
    if (!test::tcp_port_free(netplay_port)) GTEST_SKIP() << "port " << netplay_port << " is in use";
    const std::string previous_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The started RetroArch processes inherit these, which points their home and configuration at
    // the temporary directory instead of the user's own.
    setenv("HOME", tmp.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    TestApp app;
    const auto host = retroarch->host();
    app.state().launch->environment.host = [host] { return host; };
    app.exec("INSERT INTO games (name, file_path, console_id, added_at) VALUES ('Tiny', '" +
             retroarch->rom().string() + "', 'gb', 'x')");

    // Names the run before the command starts it, so that its output can be found through `log_of`
    // under the same name.
    retroarch->next_run("host");
    ASSERT_TRUE(app.call("netplay_host", R"({"gameId":1})").ok);
    const auto host_log = retroarch->log_of("host");
    // The client is started only once the host reports that it has joined its own session;
    // connecting earlier could find nobody listening. On a timeout the join is skipped.
    const bool hosting = test::wait_for_text(host_log, "You have joined as player 1", 40s);
    retroarch->next_run("client");
    auto joined = hosting ? app.call("netplay_join", R"({"hostIp":"127.0.0.1","hostPort":55435,"gameId":1})")
                          : test::CallResult{};
    const auto client_log = retroarch->log_of("client");
    // Both logs must confirm the connection, each naming the other side by the nick its command
    // passed, "Host" and "Client".
    const bool connected = joined.ok && test::wait_for_text(client_log, "Connected to: \"Host\"", 40s) &&
                           test::wait_for_text(host_log, "Got connection from: \"Client\"", 20s);
    // Processes and environment are cleaned up before the results are asserted, because a failing
    // ASSERT leaves the function at once. The outcomes are kept in `hosting` and `connected` for
    // that reason.
    retroarch->terminate_all();
    setenv("HOME", previous_home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");

    ASSERT_TRUE(hosting) << test::read_file(host_log);
    EXPECT_EQ(joined.json, R"({"success":true,"message":"Connecte a 127.0.0.1:55435"})");
    EXPECT_TRUE(connected) << test::read_file(client_log) << "\n---\n" << test::read_file(host_log);
}

}  // namespace
}  // namespace korvane
