/*
 * Builds a private folder tree with core and BIOS files in the places where RetroArch may be
 * installed, then asks check_bios and check_all_compatibility through the dispatcher and compares
 * their answers. The fixture hands the launch environment a function returning a copy of its host
 * member, so a test changes what the commands see by writing files or editing host before the
 * call. The expected lists are derived from the console table, and the compatibility answers are
 * compared with them by position.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "consoles/consoles.h"
#include "launching/bios_checker.h"
#include "retroarch/retroarch.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The consoles the compatibility check lists, in the console table's order.
std::vector<const Console*> checked_consoles() {
    // The pointers refer to the elements consoles() gives, which must outlive this vector.
    std::vector<const Console*> checked;
    for (const Console& console : consoles()) {
        if (console.readiness_checked) checked.push_back(&console);
    }
    return checked;
}

// The stream is a temporary that closes at the end of its statement, so the one-byte file is
// complete before the caller goes on. Parent folders come first because opening a stream does not
// create them.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// check_bios and check_all_compatibility through the dispatcher, with a pretend executable in a private
// folder and no system RetroArch unless a test installs one.
class BiosCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Four levels below tmp, so that a RetroArch folder three levels above the executable's
        // folder, tmp/opt/retroarch, still falls inside the private tree.
        exe_dir = tmp.path() / "opt" / "korvane" / "lib" / "bin";
        fs::create_directories(exe_dir);
        app.state().launch->environment.host = [this] { return host; };
    }

    void install_cores(const fs::path& cores_dir) {
        // Dereferences retroarch_core without testing it: a console marked readiness_checked must
        // name a core.
        for (const Console* console : checked_consoles()) touch(cores_dir / *console->retroarch_core);
    }

    nlohmann::ordered_json call(const std::string& command, const std::string& payload = "{}") {
        auto answer = app.call(command, payload);
        EXPECT_TRUE(answer.ok) << answer.json;
        return answer.value();
    }

    // Joins both fields with a space, so that one comparison covers them: a ready console reads
    // "ok Prêt".
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& entry : call("check_all_compatibility")) {
            out.push_back(entry["status"].get<std::string>() + " " + entry["detail"].get<std::string>());
        }
        return out;
    }

    // Declared before host, whose initializers call tmp.path().
    test::TempDir tmp;
    test::TestApp app;
    fs::path exe_dir;
    // The function reads exe_dir when it is called, so it can be set up here although SetUp
    // assigns exe_dir later.
    HostLocations host{[this]() -> std::expected<fs::path, std::string> { return exe_dir / "korvane"; },
                       "",
                       tmp.path() / "config" / "retroarch",
                       tmp.path() / "distribution-cores",
                       tmp.path() / "home",
                       tmp.path() / "skeleton.cfg"};
};

// Present means a regular file, reached directly or through a link; a folder of that name counts
// as missing. The console id is compared with its case, so "PS1" is answered like a console that
// needs no BIOS: required false, present true.
TEST_F(BiosCheckTest, CheckBiosLooksForThePs1FileOnly) {
    const fs::path bios = exe_dir / "retroarch" / "system" / "scph5501.bin";
    enum Entry { None, File, Folder, LinkToFile, LinkToFolder };
    struct Case {
        const char* console;
        Entry entry;  // at the BIOS file's path
        std::string expected;
        const char* log_line;  // empty: none
    };
    const std::string found = R"({"required":true,"present":true,"path":")" + bios.string() +
                              R"(","bios_name":"scph5501.bin","console_id":"ps1"})";
    const std::string missing =
        R"({"required":true,"present":false,"path":null,"bios_name":"scph5501.bin","console_id":"ps1"})";
    const char* found_line = "Vérification BIOS scph5501.bin pour ps1 : trouvé";
    const char* missing_line = "Vérification BIOS scph5501.bin pour ps1 : MANQUANT";
    const Case cases[] = {
        {"ps1", File, found, found_line},
        {"ps1", None, missing, missing_line},
        {"ps1", Folder, missing, missing_line},
        {"ps1", LinkToFile, found, found_line},
        {"ps1", LinkToFolder, missing, missing_line},
        {"snes", File, R"({"required":false,"present":true,"path":null,"bios_name":null,"console_id":"snes"})", ""},
        {"PS1", File, R"({"required":false,"present":true,"path":null,"bios_name":null,"console_id":"PS1"})", ""},
        {"dreamcast", None,
         R"({"required":false,"present":true,"path":null,"bios_name":null,"console_id":"dreamcast"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.console) + " " + std::to_string(c.entry));
        // The cases share one path. Removing the RetroArch folder deletes a link but not what it
        // points to, hence the second removal.
        fs::remove_all(exe_dir / "retroarch");
        fs::remove_all(tmp.path() / "elsewhere");
        if (c.entry == File) touch(bios);
        if (c.entry == Folder) fs::create_directories(bios);
        if (c.entry == LinkToFile || c.entry == LinkToFolder) {
            const auto target = tmp.path() / "elsewhere" / "scph5501.bin";
            if (c.entry == LinkToFile) touch(target);
            if (c.entry == LinkToFolder) fs::create_directories(target);
            fs::create_directories(bios.parent_path());
            fs::create_symlink(target, bios);
        }
        test::LogCapture logs;
        auto answer = app.call("check_bios", std::string(R"({"consoleId":")") + c.console + "\"}");
        EXPECT_EQ(answer.json, c.expected);
        const auto lines = logs.messages("korvane_lib::bios_checker");
        EXPECT_EQ(lines,
                  std::string(c.log_line).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log_line});
    }
}

// Goes through three stages: nothing installed, then the cores, then the BIOS files too. In the
// first stage a console lacking both its core and its BIOS is told about the core, so a missing
// core outranks a missing BIOS, which is a warning and not an error.
TEST_F(BiosCheckTest, ReadinessOfTheCheckedConsolesInOrder) {
    const auto checked = checked_consoles();
    auto answer = call("check_all_compatibility");
    ASSERT_EQ(answer.size(), checked.size());
    std::vector<std::string> without_bios;
    for (std::size_t i = 0; i < checked.size(); ++i) {
        EXPECT_EQ(answer[i]["console_id"], std::string(checked[i]->id));
        EXPECT_EQ(answer[i]["status"], "error");
        EXPECT_EQ(answer[i]["detail"], "Core manquant : " + std::string(*checked[i]->retroarch_core));
        const auto bios = checked[i]->bios_file;
        without_bios.push_back(bios ? "warning BIOS manquant : " + std::string(*bios) : "ok Prêt");
    }
    EXPECT_EQ(
        answer[0].dump(),
        R"({"console_id":"snes","status":"error","detail":"Core manquant : bsnes_mercury_balanced_libretro.so"})");

    // From opt/korvane/lib/bin three levels up is opt, so these files land in opt/retroarch.
    install_cores(exe_dir / ".." / ".." / ".." / "retroarch" / "cores");
    EXPECT_EQ(statuses(), without_bios);

    for (const Console* console : checked) {
        if (console->bios_file) touch(exe_dir / ".." / ".." / ".." / "retroarch" / "system" / *console->bios_file);
    }
    EXPECT_EQ(statuses(), std::vector<std::string>(checked.size(), "ok Prêt"));
}

// Core, program and BIOS are complete under the chosen folder, yet both commands answer as if
// nothing were installed: they do not take the retroarch_path setting into account, unlike a
// launch.
TEST_F(BiosCheckTest, FolderKnownOnlyThroughTheSettingIsNotSeen) {
    const auto chosen = tmp.path() / "chosen";
    install_cores(chosen / "cores");
    touch(chosen / "retroarch");
    touch(chosen / "system" / "scph5501.bin");
    app.exec("INSERT INTO settings VALUES ('retroarch_path', '" + chosen.string() + "')");
    for (const auto& status : statuses()) EXPECT_TRUE(status.starts_with("error Core manquant : ")) << status;
    EXPECT_FALSE(call("check_bios", R"({"consoleId":"ps1"})")["present"]);
}

TEST_F(BiosCheckTest, SystemInstallIsUsedWhenNothingIsBesideTheExecutable) {
    const auto bin = tmp.path() / "usr" / "bin";
    touch(bin / "retroarch");
    fs::permissions(bin / "retroarch", fs::perms::owner_exec, fs::perm_options::add);
    // The search has to get past a folder that does not exist and an empty entry before it reaches
    // the one holding the program.
    host.search_path = (tmp.path() / "empty").string() + "::" + bin.string();
    // The configuration written below says "~/my-cores", which must resolve against host.home_dir
    // for this core to be found.
    touch(host.home_dir / "my-cores" / "gambatte_libretro.so");
    touch(host.system_cores_dir / "mgba_libretro.so");  // not used: the configuration names another folder
    {
        fs::create_directories(host.user_config_dir);
        std::ofstream(host.user_config_dir / "retroarch.cfg")
            << "# settings\nlibretro_directory = \"~/my-cores\"\nsystem_directory = \"default\"\n";
    }
    // With system_directory set to "default", the BIOS is looked for in the system folder of the
    // user's configuration folder.
    touch(host.user_config_dir / "system" / "scph5501.bin");

    const auto answer = statuses();
    // The two positions follow the console table: entry 1 needs the mgba core, present only in the
    // unused folder, and entry 7 is ready with the gambatte core from the configured one.
    EXPECT_EQ(answer[1], "error Core manquant : mgba_libretro.so");
    EXPECT_EQ(answer[7], "ok Prêt");
    EXPECT_EQ(call("check_bios", R"({"consoleId":"ps1"})")["path"],
              (host.user_config_dir / "system" / "scph5501.bin").string());
}

}  // namespace
}  // namespace korvane
