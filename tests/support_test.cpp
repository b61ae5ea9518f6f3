#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/atomic_file.h"
#include "support/file_queries.h"
#include "support/files.h"
#include "support/log.h"
#include "support/test_env.h"

#include "support/guarded.h"
#include "support/json.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/thread_pool.h"
#include "support/time.h"

namespace korvane {
namespace {

using namespace std::chrono;

TEST(Guarded, PoisonedForGoodWhenAHolderThrows) {
    guarded<int> value(1);
    ASSERT_TRUE(value.lock().has_value());
    try {
        auto held = value.lock();
        **held = 2;
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    auto again = value.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(value.lock().has_value());
}

TEST(Guarded, CaughtExceptionInsideTheScopeDoesNotPoison) {
    guarded<int> value(1);
    {
        auto held = value.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_TRUE(value.lock().has_value());
}

TEST(Time, Rfc3339UtcFractionDigits) {
    const auto base = sys_days(2024y / 1 / 2) + 3h + 4min + 5s;
    struct Case {
        nanoseconds fraction;
        const char* expected;
    } cases[] = {
        {0ns, "2024-01-02T03:04:05+00:00"},
        {120ms, "2024-01-02T03:04:05.120+00:00"},
        {1us, "2024-01-02T03:04:05.000001+00:00"},
        {7ns, "2024-01-02T03:04:05.000000007+00:00"},
        {123456789ns, "2024-01-02T03:04:05.123456789+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rfc3339_utc(system_time(base + c.fraction)), c.expected);
    }
}

TEST(Time, LocalTimeCarriesItsOffset) {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    const auto winter = sys_days(2024y / 1 / 2) + 3h;
    const auto summer = sys_days(2024y / 7 / 2) + 3h;
    EXPECT_EQ(rfc3339_local(system_time(winter)), "2024-01-02T04:00:00+01:00");
    EXPECT_EQ(rfc3339_local(system_time(summer)), "2024-07-02T05:00:00+02:00");
    unsetenv("TZ");
    tzset();
}

TEST(Text, Utf8ValidationAndLossyPaths) {
    EXPECT_TRUE(is_valid_utf8("Pokémon 📁"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_EQ(path_to_text_lossy(std::filesystem::path("/roms/a\xFF" "b.sfc")), "/roms/a\xEF\xBF\xBD" "b.sfc");
    EXPECT_EQ(trim_unicode("\u00A0 \tMario\u3000\n"), "Mario");
    EXPECT_EQ(trim_unicode("   "), "");
}

TEST(Text, Utf8EncodeDecodeRoundTrip) {
    for (const char32_t code_point : {U'A', U'\u00E9', U'\u20AC', U'\U0001F4C1', U'\U0010FFFF'}) {
        std::string encoded;
        append_utf8(encoded, code_point);
        const auto decoded = decode_utf8(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->code_point, code_point);
        EXPECT_EQ(decoded->length, encoded.size());
    }
    EXPECT_FALSE(decode_utf8("").has_value());
    EXPECT_FALSE(decode_utf8("\xE2\x82").has_value());  // cut short
}

// One lower-casing for extensions, folder names, save names and pad names, whatever the locale.
TEST(Text, LowercaseTable) {
    struct Case {
        const char* text;
        const char* lowered;
    };
    const Case cases[] = {
        {"ISO Mixed 123", "iso mixed 123"},
        {"\u00C9COLE \u0178 \u00DF \u1E9E", "\u00E9cole \u00FF \u00DF \u00DF"},
        {"\u0130stanbul ISTANBUL", "i\u0307stanbul istanbul"},
        {"\u039F\u0394\u03A5\u03A3\u03A3\u0395\u0391\u03A3", "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03B1\u03C3"},
        {"\u041C\u041E\u0421\u041A\u0412\u0410 \u0401", "\u043C\u043E\u0441\u043A\u0432\u0430 \u0451"},
        {"\u212A \U0001F4C1", "k \U0001F4C1"},
        {"A\xFF" "B\xC3", "a\uFFFDb\uFFFD"},
        {"", ""},
    };
    for (const auto& [text, lowered] : cases) EXPECT_EQ(lowercase_text(text), lowered) << text;
}

// Protocol and format words: only A-Z change, so a Turkish or German locale cannot turn ".ISO" into something else.
TEST(Text, AsciiCaseLeavesEveryOtherByte) {
    EXPECT_EQ(ascii_lowercase("Disc.BIN \u00C9\u0130 [Z@]"), "disc.bin \u00C9\u0130 [z@]");
    EXPECT_TRUE(equals_ignoring_ascii_case(".P2s", ".p2S"));
    EXPECT_FALSE(equals_ignoring_ascii_case(".bin", ".bi"));
    EXPECT_FALSE(equals_ignoring_ascii_case("\u00C9", "\u00E9"));
    EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));
}

TEST(Text, FilePathFaults) {
    EXPECT_EQ(file_path_fault("/roms/a.sfc"), std::nullopt);
    EXPECT_EQ(file_path_fault("roms/a.sfc"), "chemin de fichier non absolu");
    EXPECT_EQ(file_path_fault("C:\\Jeux\\a.sfc"), "chemin de fichier non absolu");
    EXPECT_EQ(file_path_fault(""), "chemin de fichier non absolu");
    EXPECT_EQ(file_path_fault(std::string_view("/roms/victim.doc\0.sfc", 22)),
              "chemin de fichier contenant un caractère NUL");
}

mode_t permission_bits(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ReplacesWholeKeepsTheModeAndLeavesNothingBehindOnFailure) {
    test::TempDir dir;
    const auto file = dir.path() / "a.json";
    const mode_t previous_umask = ::umask(022);
    ASSERT_TRUE(replace_file_atomically(file, "first"));
    ::umask(previous_umask);
    EXPECT_EQ(test::read_file(file), "first");
    EXPECT_EQ(permission_bits(file), 0644u);

    std::filesystem::permissions(file, std::filesystem::perms(0640));
    ASSERT_TRUE(replace_file_atomically(file, "second, longer"));
    EXPECT_EQ(test::read_file(file), "second, longer");
    EXPECT_EQ(permission_bits(file), 0640u);

    std::filesystem::create_directory(dir.path() / "folder");
    EXPECT_EQ(os_error_text(replace_file_atomically(dir.path() / "folder", "x").error()), "Is a directory (os error 21)");
    EXPECT_EQ(os_error_text(replace_file_atomically(dir.path() / "missing" / "b.json", "x").error()),
              "No such file or directory (os error 2)");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a.json", "folder"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
}

TEST(AtomicFile, CopiesThroughATemporaryFileAndClearsAbandonedOnes) {
    test::TempDir dir;
    const auto source = dir.path() / "source.state";
    const auto copy = dir.path() / "copy.state";
    test::write_file(source, "state bytes");
    test::write_file(copy, "previous");
    // What a writer killed before its rename leaves, and a live writer's file (it holds its lock).
    test::write_file(dir.path() / ".copy.state.dead01", "torn");
    test::write_file(dir.path() / ".copy.state.live01", "in progress");
    const int live = ::open((dir.path() / ".copy.state.live01").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    test::write_file(dir.path() / ".other.state.dead02", "another target's");

    EXPECT_EQ(remove_abandoned_temporaries(copy).size(), 1u);
    ASSERT_TRUE(copy_file_atomically(source, copy));
    EXPECT_EQ(test::read_file(copy), "state bytes");
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{".copy.state.live01", ".other.state.dead02", "copy.state", "source.state"}));
    ::close(live);

    EXPECT_EQ(os_error_text(copy_file_atomically(dir.path() / "absent", copy).error()), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(copy_file_atomically(dir.path(), copy).error()), "Is a directory (os error 21)");
    EXPECT_EQ(os_error_text(copy_file_atomically(source, dir.path() / "missing" / "copy").error()),
              "No such file or directory (os error 2)");
    EXPECT_EQ(test::read_file(copy), "state bytes");
}

TEST(AtomicFile, TemporaryNamesGiveTheFileTheyStandFor) {
    EXPECT_EQ(temporary_target_name(".Game (USA).sfc.Ab12Cd"), std::filesystem::path("Game (USA).sfc"));
    EXPECT_EQ(temporary_target_name("..hidden.x9Y8z7"), std::filesystem::path(".hidden"));
    for (const char* other : {"Game.sfc", ".Game.sfc", ".Game.sfc.Ab12C", ".Game.sfc.Ab12Cde", ".Game.sfc.Ab-2Cd",
                              "..Ab12Cd", ".Ab12Cd", "x.Game.sfc.Ab12Cd"}) {
        EXPECT_EQ(temporary_target_name(other), std::nullopt) << other;
    }
}

TEST(FileQueries, EntryKindWithAndWithoutFollowingLinks) {
    test::TempDir dir;
    const auto file = dir.path() / "game.sfc";
    test::write_file(file, "rom");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(file, dir.path() / "link");
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    struct Case {
        std::filesystem::path path;
        EntryKind followed;
        EntryKind itself;
    };
    const Case cases[] = {
        {file, EntryKind::RegularFile, EntryKind::RegularFile},
        {dir.path(), EntryKind::Other, EntryKind::Other},
        {dir.path() / "fifo", EntryKind::Other, EntryKind::Other},
        {dir.path() / "link", EntryKind::RegularFile, EntryKind::Other},
        {dir.path() / "dangling", EntryKind::Absent, EntryKind::Other},
        {dir.path() / "absent", EntryKind::Absent, EntryKind::Absent},
    };
    for (const auto& [path, followed, itself] : cases) {
        EXPECT_EQ(entry_kind(path, Links::Follow), followed) << path;
        EXPECT_EQ(entry_kind(path, Links::DoNotFollow), itself) << path;
    }
}

// What one INFO line looks like on out, written through a console sink.
std::string console_line(std::FILE* out, int read_fd) {
    auto sink = log::console_sink(out);
    sink->log(spdlog::details::log_msg("korvane_lib", spdlog::level::info, "prêt"));
    sink->flush();
    std::string text(4096, '\0');
    const ssize_t count = ::read(read_fd, text.data(), text.size());
    text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return text;
}

TEST(Log, LevelsAreColouredOnATerminalUnlessNoColorIsSet) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::FILE* terminal = std::fopen(::ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::FILE* pipe_out = ::fdopen(pipe_fds[1], "w");
    const std::string green_info = "\x1b[32m info\x1b[m korvane_lib: prêt";
    {
        test::ScopedEnv colour("NO_COLOR", "");
        EXPECT_TRUE(console_line(terminal, master).contains(green_info));
        EXPECT_TRUE(console_line(pipe_out, pipe_fds[0]).ends_with("Z  info korvane_lib: prêt\n"));
    }
    {
        test::ScopedEnv unset("NO_COLOR", nullptr);
        EXPECT_TRUE(console_line(terminal, master).contains(green_info));
    }
    test::ScopedEnv no_colour("NO_COLOR", "1");
    const std::string plain = console_line(terminal, master);
    EXPECT_TRUE(plain.contains(" info korvane_lib: prêt")) << plain;
    EXPECT_FALSE(plain.contains("\x1b")) << plain;
    std::fclose(pipe_out);
    ::close(pipe_fds[0]);
    std::fclose(terminal);
    ::close(master);
}

TEST(OsError, SystemMessageWithCode) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

TEST(JsonReader, TypedReadsAndMismatchDescriptions) {
    namespace kj = korvane::json;
    auto parse = [](const char* text) { return nlohmann::json::parse(text); };
    EXPECT_EQ(kj::read_i64(parse("-9223372036854775808")).value(), INT64_MIN);
    EXPECT_EQ(kj::read_i64(parse("9223372036854775807")).value(), INT64_MAX);
    EXPECT_EQ(kj::read_i64(parse("9223372036854775808")).error(),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(kj::read_i64(parse("10.0")).error(), "invalid type: floating point `10.0`, expected i64");
    EXPECT_EQ(kj::read_i64(parse("\"10\"")).error(), "invalid type: string \"10\", expected i64");
    EXPECT_EQ(kj::read_i32(parse("3000000000")).error(),
              "invalid value: integer `3000000000`, expected i32");
    EXPECT_EQ(kj::read_i32(parse("70000")).value(), 70000);
    EXPECT_EQ(kj::read_bool(parse("1")).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(kj::read_bool(parse("\"true\"")).error(), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(kj::read_string(parse("null")).error(), "invalid type: null, expected a string");
    EXPECT_EQ(kj::read_string_list(parse("[\"a\", 1]")).error(),
              "invalid type: integer `1`, expected a string");
    EXPECT_TRUE(kj::read_string_list(parse("[]")).value().empty());
}

TEST(StrictReader, NumbersAtTheEdgesOfTheirTypes) {
    const struct {
        const char* text;
        std::string i64;
        std::string u32;
    } cases[] = {
        {"-9223372036854775808", "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
         "invalid value: integer `9223372036854775808`, expected u32 at line 1 column 19"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected i64 at line 1 column 20",
         "invalid type: floating point `1.8446744073709552e+19`, expected u32 at line 1 column 20"},
        {"-0", "0", "0"},
        {"4294967295", "4294967295", "4294967295"},
        {"1E2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3",
         "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
        {" 7 ", "7", "7"},
    };
    const auto as_text = [](auto read) { return read ? std::to_string(*read) : read.error(); };
    for (const auto& c : cases) {
        EXPECT_EQ(as_text(json::read_document<std::int64_t>(c.text)), c.i64) << c.text;
        EXPECT_EQ(as_text(json::read_document<std::uint32_t>(c.text)), c.u32) << c.text;
    }
    EXPECT_EQ(json::read_document<double>("1e-400").value(), 0.0);
    EXPECT_EQ(json::read_document<double>("0.0005e-400").value(), 0.0);
    for (const char* huge : {"0.5e400", "-0.000002e2844674407370955467440737095517", "0.05e99999999999999999999"})
        EXPECT_EQ(json::read_document<double>(huge).error().substr(0, 19), "number out of range") << huge;
    EXPECT_EQ(json::read_document<double>("-12.5e1").value(), -125.0);
}

TEST(StrictReader, AnyValueKeepsItsTree) {
    auto tree = json::read_document<nlohmann::json>(R"( {"a": [1, -2, 2.5, "\u00e9", null, true], "a": {"b": {}}, "c": []} )");
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->dump(), R"({"a":{"b":{}},"c":[]})");
    auto list = json::read_document<nlohmann::json>(R"([1, -2, 2.5, "\u00e9", null, false])");
    EXPECT_EQ(list->dump(), R"([1,-2,2.5,"é",null,false])");
    EXPECT_EQ(json::read_document<nlohmann::json>("{\"a\":1}\n\n  x").error(), "trailing characters at line 3 column 3");
    EXPECT_EQ(json::read_document<std::string>("\"\xff\"").error(), "invalid unicode code point at line 1 column 3");
}

TEST(ThreadPool, SerialQueueKeepsOrderAndDrainsOnDestruction) {
    std::vector<int> order;
    {
        ThreadPool serial(1);
        for (int i = 0; i < 50; ++i) serial.post([&order, i] { order.push_back(i); });
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace korvane
