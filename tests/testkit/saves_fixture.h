/*
 * Gives save-state tests a fixture whose helpers build the starting state and read back the
 * result. Files go to a temporary folder and rows go straight into the test application's
 * database, while the JSON helpers build the arguments for commands sent through app. A test
 * usually adds a game, uses the returned id for rows and arguments, then compares rows() and the
 * paths from copy_of() with what a command left behind.
 */
#pragma once
// The save-state tests' fixture: a test application, a roms folder and helpers that write files and rows.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "testkit/test_env.h"

namespace korvane::test::saves {

namespace fs = std::filesystem;
using test::read_file;

inline const std::string poisoned = test::poisoned_lock_error(lock_db_prefix);
inline constexpr const char* md5 = "0123456789abcdef0123456789abcdef";  // a game's fingerprint

// Creates the missing parent folders first, because an output stream does not. The temporary
// stream closes at the end of its statement, so the text is on disk when this returns; an existing
// file is replaced.
inline void write_file(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Row {
    std::int64_t id;
    std::int64_t slot;
    std::string file_path;
    std::optional<std::string> screenshot_path;
    std::string created_at;
    std::optional<std::string> updated_at;
};

class SavesTest : public ::testing::Test {
protected:
    std::int64_t add_game(const std::string& name, const std::string& console, const fs::path& rom,
                          std::optional<std::string> hash = md5) {
        // The test:: qualifier is needed, since the plain name would find this member instead of
        // the helper. Passing std::nullopt as hash adds a game without a fingerprint.
        return test::add_game(app, {.name = name, .file_path = rom.string(), .file_hash = hash, .console_id = console});
    }

    std::int64_t add_row(std::int64_t game, std::int64_t slot, const fs::path& file) {
        auto conn = app.db().lock();
        auto insert = (**conn).prepare(
            "INSERT INTO save_states (game_id, slot, file_path, created_at) VALUES (?1, ?2, ?3, '2026-01-01')");
        EXPECT_TRUE(insert && insert->bind_all(game, slot, file.string()) && insert->execute());
        // The row id belongs to the connection's latest insert, so it is read while the lock is
        // still held.
        return (**conn).last_insert_rowid();
    }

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

    void set_ps2_emulator(const fs::path& executable) {
        app.exec("INSERT OR REPLACE INTO emulator_overrides VALUES ('ps2', '" + executable.string() + "', '')");
    }

    std::string game_arg(std::int64_t game) { return R"({"gameId":)" + std::to_string(game) + "}"; }
    std::string slot_arg(std::int64_t game, std::int64_t slot) {
        return R"({"gameId":)" + std::to_string(game) + R"(,"slot":)" + std::to_string(slot) + "}";
    }

    fs::path states() const { return app.home().data_dir() / "states"; }
    fs::path copy_of(const std::string& console, const std::string& hash, int slot, const char* ext = ".state") {
        // For console snes, hash abc and slot 2 this gives states()/snes/abc_slot2.state; nothing
        // is created on disk.
        return states() / console / (hash + "_slot" + std::to_string(slot) + ext);
    }

    // Declared before roms, whose initializer reads its path.
    test::TempDir tmp;
    TestApp app;
    fs::path roms = tmp.path() / "roms";
};

}  // namespace korvane::test::saves
