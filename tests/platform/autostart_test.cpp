/*
 * Checks the desktop entry by which a session starts the program: its text, its place, how it is
 * written and removed, and whether it is read back as active. Tests that write an entry do so
 * under a TempDataHome, where entry_in names the path the tested code is expected to use. Changes
 * go through set_autostart, while autostart_entry_text and autostart_entry_path are also called
 * directly, with no file involved. Failures come back as strings, compared in full or by prefix
 * where a system reason follows.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/autostart.h"
#include "platform/process.h"
#include "testkit/files.h"
#include "testkit/mounts.h"
#include "testkit/test_env.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDataHome;

// A change of the entry, kept at once.
std::expected<void, std::string> set_autostart(bool enabled) {
    auto change = AutostartChange::apply(enabled);
    // The error is passed on before keep(), since a failed apply() holds no change to keep.
    if (!change) return std::unexpected(change.error());
    change->keep();
    return {};
}

fs::path entry_in(const TempDataHome& home) { return home.config_dir() / "autostart" / "korvane.desktop"; }

// Searching from the line break keeps a key such as TryExec= from matching, and start + 1 then
// skips that break. In "A\nExec=x\n" start is 1 and the next break is at 8, so substr(2, 6) gives
// "Exec=x". Without such a line the result is empty.
std::string exec_line(const std::string& entry) {
    const auto start = entry.find("\nExec=");
    if (start == std::string::npos) return {};
    return entry.substr(start + 1, entry.find('\n', start + 1) - start - 1);
}

TEST(Autostart, WritesAnEntryThatStartsTheRunningProgramAndRemovesIt) {
    TempDataHome home;
    const fs::path entry = entry_in(home);
    // Nothing exists yet, so the first write has to create the configuration folder as well as the
    // autostart folder in it.
    ASSERT_FALSE(fs::exists(home.config_dir()));

    ASSERT_TRUE(set_autostart(true));
    const std::string text = test::read_file(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Korvane\n")) << text;
    // Holds while the test binary's own path has no character that needs escaping; the escapes
    // have their own test below.
    EXPECT_EQ(exec_line(text), "Exec=\"" + current_executable_path()->string() + "\"");
    EXPECT_NE(text.find("\nTerminal=false\n"), std::string::npos);

    ASSERT_TRUE(set_autostart(true));  // written again over itself
    EXPECT_EQ(test::read_file(entry), text);
    // The entry is alone in its folder: writing it twice leaves no other file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(set_autostart(false));  // nothing left to remove
}

TEST(Autostart, QuotesTheProgramPathAsTheExecKeyReadsIt) {
    // The raw strings show the entry's exact characters. Two layers add up: within the quotes a
    // backslash goes before a double quote, backtick, dollar or backslash, then each backslash is
    // doubled as in any string value. So $ becomes \$ and then \\$, and one backslash ends as
    // four. A percent sign is doubled because Exec takes a single one as a field code, and a line
    // break becomes the two characters \n, which keeps the value on one line.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/korvane", R"(Exec="/usr/bin/korvane")"},
        {"/opt/Mes jeux/korvane", R"(Exec="/opt/Mes jeux/korvane")"},
        {"/opt/a$b/korvane", R"(Exec="/opt/a\\$b/korvane")"},
        {"/opt/a\\b/korvane", R"(Exec="/opt/a\\\\b/korvane")"},
        {"/opt/\"q\"/korvane", R"(Exec="/opt/\\"q\\"/korvane")"},
        {"/opt/`x`/korvane", R"(Exec="/opt/\\`x\\`/korvane")"},
        {"/opt/100%/korvane", R"(Exec="/opt/100%%/korvane")"},
        {"/opt/a\nb/korvane", R"(Exec="/opt/a\nb/korvane")"},
        {"/opt/élan/korvane", R"(Exec="/opt/élan/korvane")"},
    };
    for (const auto& [program, expected] : cases) {
        auto text = autostart_entry_text(program);
        ASSERT_TRUE(text) << program;
        EXPECT_EQ(exec_line(*text), expected) << program;
    }
    // The byte 0xFF never occurs in UTF-8. The error shows U+FFFD (EF BF BD) in its place, so the
    // message itself stays valid UTF-8.
    auto not_utf8 = autostart_entry_text("/opt/\xff/korvane");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), "Chemin du programme non UTF-8 : /opt/\xEF\xBF\xBD/korvane");
}

TEST(Autostart, RefusesAProgramPathWithAControlCharacterTheEntryCannotHold) {
    // The first literal is split after \x01 because a hex escape takes in each hex digit that
    // follows, and the b is one. The message spells the byte out in the path too, so no raw
    // control character reaches a terminal or log.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/a\x01"
         "b/korvane",
         "(0x01) : /opt/a\\x01b/korvane"},
        {"/opt/\x1b[31m/korvane", "(0x1B) : /opt/\\x1B[31m/korvane"},
        {"/opt/a\x7f/korvane", "(0x7F) : /opt/a\\x7F/korvane"},
        {"/opt/a\fb/korvane", "(0x0C) : /opt/a\\x0Cb/korvane"},
    };
    for (const auto& [program, reason] : cases) {
        auto text = autostart_entry_text(program);
        ASSERT_FALSE(text) << program;
        EXPECT_EQ(text.error(), "Chemin du programme avec un caractère de contrôle " + reason);
    }
    // Tab and carriage return have escapes of their own in string values, so these paths are
    // accepted.
    for (const char* escaped : {"/opt/a\tb/korvane", "/opt/a\rb/korvane"}) EXPECT_TRUE(autostart_entry_text(escaped));
}

TEST(Autostart, LivesInTheConfigurationFolderOfTheXdgRules) {
    ScopedEnv home("HOME", "/home/joueur");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
        EXPECT_EQ(autostart_entry_path(), fs::path("/srv/config/autostart/korvane.desktop"));
    }
    // Unset, empty and relative values all fall back to .config under HOME. The cast gives the
    // list a single element type, which a bare nullptr beside string literals would not.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        ScopedEnv config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(autostart_entry_path(), fs::path("/home/joueur/.config/autostart/korvane.desktop"));
    }
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    // HOME has to go as well, or the fallback would still find /home/joueur/.config.
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(set_autostart(true).error(), "Impossible de trouver le dossier de configuration");
}

TEST(Autostart, AFolderWhereTheEntryBelongsFailsBothWaysAndStays) {
    TempDataHome home;
    const fs::path entry = entry_in(home);
    fs::create_directories(entry);

    auto written = set_autostart(true);
    ASSERT_FALSE(written);
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // system's reason open.
    EXPECT_EQ(written.error().rfind("Erreur écriture entrée de démarrage " + entry.string() + " : ", 0), 0u)
        << written.error();
    auto removed = set_autostart(false);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().rfind("Erreur suppression entrée de démarrage " + entry.string() + " : ", 0), 0u)
        << removed.error();
    EXPECT_TRUE(fs::is_directory(entry));
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
}

TEST(Autostart, AReadOnlyConfigurationFolderFailsBothWaysAndKeepsTheEntry) {
    TempDataHome home;
    fs::create_directories(home.config_dir());
    // The first callback writes the entry while the folder still accepts it; the second tries both
    // changes and returns what it saw as one string.
    const auto answers = test::in_read_only_folder(
        home.config_dir(), [] { (void)set_autostart(true); },
        [&] {
            const std::string before = test::read_file(entry_in(home));
            const auto removed = set_autostart(false);
            const auto written = set_autostart(true);
            // An empty read counts as lost, so an entry that was never written cannot pass as
            // kept.
            const bool kept = !before.empty() && test::read_file(entry_in(home)) == before;
            return (removed ? std::string("removed") : removed.error()) + "\n" +
                   (written ? std::string("written") : written.error()) + "\n" + (kept ? "kept" : "lost");
        });
    if (!answers) GTEST_SKIP() << "no mount namespace here";
    const std::string path = entry_in(home).string();
    EXPECT_EQ(*answers, "Erreur suppression entrée de démarrage " + path +
                            " : Read-only file system (os error 30)\n"
                            "Erreur écriture entrée de démarrage " +
                            path + " : Read-only file system (os error 30)\nkept");
}

TEST(Autostart, ReadsWhetherTheSessionWillStartTheProgramFromTheEntryAsItIsNow) {
    TempDataHome home;
    const fs::path entry = entry_in(home);
    EXPECT_EQ(autostart_entry_active(), false);  // no folder yet
    ASSERT_TRUE(set_autostart(true));
    EXPECT_EQ(autostart_entry_active(), true);
    // Each case adds lines to the written text, which has only the [Desktop Entry] group. Hidden
    // counts in that group alone, with spaces around its key and value ignored, so the same line
    // under [Desktop Action x] changes nothing, nor does the different key X-Hidden.
    const std::string written = test::read_file(entry);
    // As the desktop's own tools change it from outside.
    const std::pair<std::string, bool> cases[] = {
        {written + "Hidden=true\n", false},  {written + "Hidden = true \n", false},
        {written + "Hidden=false\n", true},  {written + "[Desktop Action x]\nHidden=true\n", true},
        {written + "X-Hidden=true\n", true},
    };
    for (const auto& [text, active] : cases) {
        test::write_file(entry, text);
        EXPECT_EQ(autostart_entry_active(), active) << text;
    }
    fs::remove(entry);
    EXPECT_EQ(autostart_entry_active(), false);
    // What no session reads as an entry: a dangling link, a folder, a FIFO (never opened, so never waited on).
    fs::create_symlink(home.config_dir() / "gone.desktop", entry);
    EXPECT_EQ(autostart_entry_active(), false);
    // Removes the link itself, not its target. The path must be free before each next kind of
    // file, as mkfifo fails on an existing one.
    fs::remove(entry);
    fs::create_directory(entry);
    EXPECT_EQ(autostart_entry_active(), false);
    fs::remove(entry);
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    EXPECT_EQ(autostart_entry_active(), false);
}

}  // namespace
}  // namespace korvane::platform
