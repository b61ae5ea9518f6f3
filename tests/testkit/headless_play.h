#pragma once
// A game played in Debian's RetroArch run headless through the launcher's own command line, in a private home:
// the program's calls, RetroArch's log of each run, and the player's saves through RetroArch's command port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "launching/launch_state.h"
#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "testkit/real_retroarch.h"
#include "testkit/test_env.h"

namespace korvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HeadlessPlay : public ::testing::Test {
protected:
    void SetUp() override {
        retroarch = HeadlessRetroArch::prepare(tmp.path());
        if (!retroarch) return missing_retroarch("retroarch or its gambatte core is not installed");
        const auto host = retroarch->host();
        app.state().launch->environment.host = [host] { return host; };
        app.state().launch->environment.stop_grace = 20s;  // a loaded machine may take a while to quit
        add_game(app, {.name = "Tiny",
                       .file_path = retroarch->rom().string(),
                       .file_hash = HeadlessPlay::fingerprint,
                       .console_id = "gb"});
    }
    void TearDown() override {
        if (!retroarch) return;
        app.call("stop_game");
        retroarch->terminate_all();
    }

    static constexpr const char* fingerprint = "0123456789abcdef0123456789abcdef";

    // Starts game 1 with its log named name and waits until RetroArch has loaded it.
    void start(const std::string& name) {
        retroarch->next_run(name);
        auto launched = app.call("launch_game", R"({"gameId":1})");
        ASSERT_TRUE(launched.ok) << launched.json;
        ASSERT_TRUE(wait_for_text(retroarch->log_of(name), "[NetCMD]", std::chrono::seconds(40)))
            << read_file(retroarch->log_of(name));
    }

    // The player saves (RetroArch's command port stands in for the key) during the run named name, RetroArch
    // writing the file saved.
    // RetroArch logs the save before it writes the file, uncompressed, of the size it logs.
    bool save_to(const std::string& name, const fs::path& saved) {
        const auto line = fmt::format("Saving state \"{}\", ", saved.string());
        const bool logged = wait_until(
            [&] {
                retroarch->send_command("SAVE_STATE");
                return wait_for_text(retroarch->log_of(name), line, 1s);
            },
            30s);
        const auto text = read_file(retroarch->log_of(name));
        const auto size = logged ? std::stoull(text.substr(text.rfind(line) + line.size())) : 0;
        return logged && wait_until([&] {
                   std::error_code error;
                   return fs::file_size(saved, error) == size && !error;
               });
    }
    bool save_slot_3(const std::string& name) { return save_to(name, states / "tiny.state3"); }

    // The slots listed for game 1, in the list's order.
    std::vector<std::int64_t> listed_slots() {
        std::vector<std::int64_t> slots;
        for (const auto& row : app.call("list_save_states", R"({"gameId":1})").value()) slots.push_back(row["slot"]);
        return slots;
    }
    std::string log(const std::string& name) const { return read_file(retroarch->log_of(name)); }

    // "Reprendre" on a slot: RetroArch, started on it, loads the entry state; then the player quits.
    void resume_and_quit(int slot, const fs::path& entry, const std::string& run = "resumed") {
        ASSERT_EQ(app.call("load_save_state", fmt::format(R"({{"gameId":1,"slot":{}}})", slot)).json, "null");
        start(run);
        EXPECT_TRUE(wait_for_text(retroarch->log_of(run),
                                  fmt::format("Loading entry state from \"{}\" succeeded", entry.string()), 20s))
            << log(run);
        ASSERT_TRUE(app.call("stop_game").ok);
    }

    test::TempDir tmp;
    ScopedEnv home{"HOME", tmp.path().string()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    TestApp app;
    // Saves, states and the session configuration in a folder whose path holds '|' and '"'.
    ScopedEnv data_home{"XDG_DATA_HOME", (tmp.path() / "data|\"home").string()};
    ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", tmp.path().string()};
    fs::path states = tmp.path() / "data|\"home" / "Korvane" / "states";
    std::optional<HeadlessRetroArch> retroarch;
};

}  // namespace korvane::test
