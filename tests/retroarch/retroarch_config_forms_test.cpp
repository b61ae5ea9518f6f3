#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "retroarch/retroarch.h"
#include "retroarch/retroarch_config.h"
#include "platform/process.h"
#include "testkit/files.h"
#include "testkit/real_retroarch.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where a state lands when the game's core override holds a line: in the folder the line names, in the session's
// folder (the line sets nothing), or in RetroArch's own default folder.
enum class Lands { Named, NamedWithHash, Session, RetroArchDefault };

struct Form {
    const char* line;  // {} is the named folder
    Lands lands;
};

// How Debian's RetroArch 1.14 reads a line of its configuration, each row run on it below.
constexpr Form forms[] = {
    {"savestate_directory = \"{}\"", Lands::Named},
    {"savestate_directory = {}", Lands::Named},
    {"savestate_directory = \"{}\" # a comment", Lands::Named},
    {"savestate_directory = \"{}\"# a comment", Lands::Named},
    {"savestate_directory = {} # a comment", Lands::Named},
    {"savestate_directory = {}# a comment", Lands::Named},
    {"savestate_directory = \"{}#x\"", Lands::NamedWithHash},
    {"savestate_directory=\"{}\"", Lands::Session},
    {"savestate_directory={}", Lands::Session},
    {"savestate_directory= \"{}\"", Lands::Session},
    {"savestate_directory =\"{}\"", Lands::Named},
    {"\t savestate_directory\t=\t\"{}\"", Lands::Named},
    {"savestate_directory = \"{}", Lands::Named},
    {"savestate_directory = \"{}\"\nsavestate_directory = \"/tmp\"", Lands::Named},
    {"# savestate_directory = \"{}\"", Lands::Session},
    {"savestate_directory = \"\"", Lands::Session},
    {"savestate_directory = \"{}/missing\"", Lands::Session},
    {"savestate_directory = \"default\"", Lands::RetroArchDefault},
};

class RetroArchConfigForms : public ::testing::Test {
protected:
    void SetUp() override {
        retroarch = test::HeadlessRetroArch::prepare(tmp.path());
        fs::create_directories(named);
        fs::create_directories(named.string() + "#x");
        fs::create_directories(session_states);
    }

    fs::path expected_folder(Lands lands) const {
        switch (lands) {
            case Lands::Named: return named;
            case Lands::NamedWithHash: return named.string() + "#x";
            case Lands::Session: return session_states;
            case Lands::RetroArchDefault: break;
        }
        return user_folder / "states";
    }

    // The testkit's configuration saves in slot 3.
    static std::string saving_line(const fs::path& folder) {
        return fmt::format("Saving state \"{}\"", (folder / "tiny.state3").string());
    }

    // Debian's RetroArch started on the game with the launcher's own command line: the folder it saved a state
    // in, as its log tells.
    std::string real_state_line(const std::string& run) {
        const auto install = *system_install(retroarch->host());
        RetroArchPlay play{test::HeadlessRetroArch::core_path, retroarch->rom(), tmp.path() / "saves", session_states,
                           tmp.path() / "session.cfg"};
        test::write_file(play.session_config, *retroarch_session_config(play));
        retroarch->next_run(run);
        auto child = platform::ChildProcess::spawn(install.program, *retroarch_arguments(install, play),
                                                   [] { return std::chrono::steady_clock::now(); });
        if (!child) return "not started: " + child.error();
        std::string line;
        if (test::wait_for_text(retroarch->log_of(run), "[NetCMD]", 40s)) {
            for (int attempt = 0; attempt < 60 && line.empty(); ++attempt) {
                retroarch->send_command("SAVE_STATE");
                if (test::wait_for_text(retroarch->log_of(run), "Saving state \"", 1s)) {
                    const auto log = test::read_file(retroarch->log_of(run));
                    const auto start = log.find("Saving state \"");
                    line = log.substr(start, log.find('"', start + 14) + 1 - start);
                }
            }
        }
        (void)child->terminate(20s);
        return line;
    }

    test::TempDir tmp;
    test::ScopedEnv home{"HOME", tmp.path().string()};
    test::ScopedEnv config_home{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    fs::path user_folder = tmp.path() / "config" / "retroarch";
    fs::path override_file = user_folder / "config" / "Gambatte" / "Gambatte.cfg";
    fs::path named = tmp.path() / "named";
    fs::path session_states = tmp.path() / "session states";
    std::optional<test::HeadlessRetroArch> retroarch;
};

TEST_F(RetroArchConfigForms, EachLineIsReadAsRetroArchReadsIt) {
    if (!retroarch) return test::missing_retroarch("retroarch or its gambatte core is not installed");
    const auto install = *system_install(retroarch->host());
    for (std::size_t row = 0; row < std::size(forms); ++row) {
        const auto& form = forms[row];
        const auto line = fmt::format(fmt::runtime(form.line), named.string());
        SCOPED_TRACE(line);
        test::write_file(override_file, line + "\n");
        const auto expected = expected_folder(form.lands);
        EXPECT_EQ(retroarch_files(install, test::HeadlessRetroArch::core_path, retroarch->rom(), session_states)
                      .states_folder,
                  expected);
        EXPECT_EQ(real_state_line(fmt::format("form{}", row)), saving_line(expected));
    }
}

// RetroArch reads its configuration in the configuration folder, else in the home folder, else starts from the
// system's skeleton; the overrides stay in the configuration folder's config/ unless the one read names another.
TEST_F(RetroArchConfigForms, TheConfigurationReadIsTheOneRetroArchFallsBackTo) {
    if (!retroarch) return test::missing_retroarch("retroarch or its gambatte core is not installed");
    const auto own = user_folder / "retroarch.cfg";
    const auto in_home = tmp.path() / ".retroarch.cfg";
    const std::string testkit_config = test::read_file(own);
    // Each file sends the overrides to a folder of its own, whose core override names a states folder of its own.
    const auto pointing = [&](const fs::path& file, const std::string& name) {
        const auto menu = tmp.path() / name;
        fs::create_directories(menu / "states");
        test::write_file(menu / "Gambatte" / "Gambatte.cfg",
                         fmt::format("savestate_directory = \"{}\"\n", (menu / "states").string()));
        test::write_file(file, testkit_config + fmt::format("rgui_config_directory = \"{}\"\n", menu.string()));
        return menu / "states";
    };
    struct Case {
        const char* name;
        bool own;
        bool in_home;
        const char* read;
    } cases[] = {{"both", true, true, "own"}, {"only the home folder's", false, true, "home"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(own);
        fs::remove(in_home);
        const auto own_states = c.own ? pointing(own, "own") : fs::path();
        const auto home_states = c.in_home ? pointing(in_home, "home") : fs::path();
        const auto expected = std::string(c.read) == "own" ? own_states : home_states;
        EXPECT_EQ(retroarch_config_read(retroarch->host()), std::string(c.read) == "own" ? own : in_home);
        const auto install = *system_install(retroarch->host());
        EXPECT_EQ(retroarch_files(install, test::HeadlessRetroArch::core_path, retroarch->rom(), session_states)
                      .states_folder,
                  expected);
        EXPECT_EQ(real_state_line(std::string("read-") + c.read), saving_line(expected));
    }
    // With neither, RetroArch copies the system's skeleton to the configuration folder and reads it.
    fs::remove(own);
    fs::remove(in_home);
    auto host = retroarch->host();
    EXPECT_EQ(retroarch_config_read(host), host.system_config_file);
}

}  // namespace
}  // namespace korvane
