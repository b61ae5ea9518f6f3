/*
 * Drives the artwork commands through a test app by name and JSON arguments, and checks the data
 * URLs and paths they answer with. Covers are written straight into the app's temporary cover
 * folder, then requested, so each test controls what is on disk. Data URLs are cached in the app
 * state for the length of a test, which makes the order of writes and requests matter: a write
 * after the first successful request for an id goes unseen while its entry stays cached.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "testkit/test_env.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;

using test::TestApp;

class CoverUrls : public ::testing::Test {
protected:
    TestApp app;
    fs::path covers() const { return app.home().cover_dir(); }
    // The folder must exist before write_cover runs, because an ofstream creates files but not
    // their parent directories.
    void SetUp() override { fs::create_directories(covers()); }
    void write_cover(const std::string& name, const std::string& bytes) {
        std::ofstream(covers() / name, std::ios::binary) << bytes;
    }
    std::string data_url(std::int64_t game_id) {
        // Doubled braces are literal in fmt, so id 7 gives {"gameId": 7}. The raw JSON text is
        // returned: a found cover keeps its quotes and an absent one reads null.
        return app.call("get_artwork_data_url", fmt::format(R"({{"gameId": {}}})", game_id)).json;
    }
};

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST_F(CoverUrls, EncodesTheFileAsStandardPaddedBase64) {
    // Lengths 0 to 6 cover each padding form. Bytes fb ff bf split into the sextets 62 63 62 63,
    // giving +/+/ and so ruling out the URL-safe alphabet. The two zero bytes need an explicit
    // length, as a plain literal would end at the first.
    struct Case {
        std::string bytes;
        std::string base64;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
        {std::string("\0\0", 2), "AAA="},
        {repeat("aaa", 40), repeat("YWFh", 40)},  // no line breaks
    };
    std::int64_t game = 0;
    for (const auto& c : cases) {
        // A new id per case keeps the cache from answering with an earlier case's bytes.
        write_cover(fmt::format("{}.webp", ++game), c.bytes);
        EXPECT_EQ(nlohmann::json::parse(data_url(game)).get<std::string>(), "data:image/webp;base64," + c.base64)
            << c.bytes;
    }
}

TEST_F(CoverUrls, MimeTypeFollowsTheFileFound) {
    write_cover("1.webp", "W");
    write_cover("1.png", "P");
    write_cover("2.png", "P");
    EXPECT_EQ(data_url(1), R"("data:image/webp;base64,Vw==")");
    EXPECT_EQ(data_url(2), R"("data:image/png;base64,UA==")");
    EXPECT_EQ(data_url(3), "null");
    EXPECT_EQ(data_url(-3), "null");
    write_cover("3.webp", "W");  // nothing was cached for the null answer
    EXPECT_EQ(data_url(3), R"("data:image/webp;base64,Vw==")");
}

TEST_F(CoverUrls, CachedAnswerOutlivesTheFile) {
    write_cover("1.webp", "old");
    const auto first = data_url(1);
    write_cover("1.webp", "new");
    EXPECT_EQ(data_url(1), first);
    fs::remove(covers() / "1.webp");
    EXPECT_EQ(data_url(1), first);
}

TEST_F(CoverUrls, UnreadableCoverRejectsAndCachesNothing) {
    // A directory passes the existence lookup but fails when read, which reaches the read error
    // rather than the null answer.
    fs::create_directories(covers() / "1.webp");
    EXPECT_EQ(app.call("get_artwork_data_url", R"({"gameId": 1})").error(),
              "Erreur lecture jaquette : Is a directory (os error 21)");
    EXPECT_FALSE(app.state().cache->contains(1));
}

TEST_F(CoverUrls, LeastRecentlyUsedCoverIsEvictedPastTwoHundred) {
    for (int game = 1; game <= 201; ++game) write_cover(fmt::format("{}.webp", game), "a");
    // Fills the cache to its limit in id order, leaving game 1 as the oldest entry until it is
    // requested again.
    for (int game = 1; game <= 200; ++game) ASSERT_NE(data_url(game), "null");
    data_url(1);    // touched: now the most recent
    data_url(201);  // evicts game 2, the least recent
    EXPECT_TRUE(app.state().cache->contains(1));
    EXPECT_FALSE(app.state().cache->contains(2));
    EXPECT_TRUE(app.state().cache->contains(201));

    // Changing the files on disk shows where an answer comes from: YQ== is the old "a" from the
    // cache, Yg== the new "b" from disk.
    write_cover("1.webp", "b");
    write_cover("2.webp", "b");
    EXPECT_EQ(data_url(1), R"("data:image/webp;base64,YQ==")");  // still cached
    EXPECT_EQ(data_url(2), R"("data:image/webp;base64,Yg==")");  // read again
}

TEST_F(CoverUrls, PoisonedCacheRejects) {
    write_cover("1.webp", "a");
    // The cover itself is readable, so the rejection can only come from the cache lock.
    app.state().cache->poison();
    EXPECT_EQ(app.call("get_artwork_data_url", R"({"gameId": 1})").error(),
              test::poisoned_lock_error(CoverDataUrlCache::lock_error_prefix));
}

TEST_F(CoverUrls, FolderThatCannotBeMadeRejectsWithItsText) {
    // SetUp already made the cover folder under cache, so that tree has to go before a regular
    // file can take its name.
    fs::remove_all(app.home().data_dir() / "cache");
    std::ofstream(app.home().data_dir() / "cache") << "not a folder";
    auto answer = app.call("get_artwork_data_url", R"({"gameId": 1})");
    EXPECT_TRUE(answer.error().starts_with("Erreur création dossier artwork : ")) << answer.json;
    EXPECT_EQ(app.call("get_artwork_path", R"({"gameId": 1})").json, "null");  // no cover can be found there
}

TEST_F(CoverUrls, ArtworkPathNamesTheCoverOrNull) {
    write_cover("1.png", "P");
    write_cover("2.webp", "W");
    write_cover("2.png", "P");
    EXPECT_EQ(app.call("get_artwork_path", R"({"gameId": 1})").value(), (covers() / "1.png").string());
    EXPECT_EQ(app.call("get_artwork_path", R"({"gameId": 2})").value(), (covers() / "2.webp").string());
    EXPECT_EQ(app.call("get_artwork_path", R"({"gameId": 3})").json, "null");
}

}  // namespace
}  // namespace korvane
