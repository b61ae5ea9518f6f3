#include <gtest/gtest.h>

#include "library/game_identity.h"
#include "scanning/hasher.h"
#include "testkit/files.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

std::string pattern(std::size_t size, char salt) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + static_cast<unsigned char>(salt)) % 251);
    return bytes;
}

TEST(Hasher, WholeFilesUpToTheLimitAndTheFirstTwoMebibytesAbove) {
    test::TempDir dir;
    const std::size_t limit = whole_file_hash_limit;
    const std::size_t head = partial_hash_budget;
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"empty", "", std::string(empty_content_fingerprint)},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"at_limit", pattern(limit, 'a'), test::md5_hex(pattern(limit, 'a'))},
        {"above_limit", pattern(limit + 1, 'b'), test::md5_hex(pattern(limit + 1, 'b').substr(0, head))},
    };
    for (const auto& c : cases) {
        test::write_file(dir.path() / c.name, c.content);
        auto digest = hash_file_md5(dir.path() / c.name);
        ASSERT_TRUE(digest) << c.name << ": " << digest.error();
        EXPECT_EQ(*digest, c.expected) << c.name;
        EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(Hasher, LargeFilesDifferingAfterTheHeadShareAFingerprint) {
    test::TempDir dir;
    std::string first = pattern(whole_file_hash_limit + 4096, 'x');
    std::string second = first;
    second[partial_hash_budget + 10] ^= 0x55;
    test::write_file(dir.path() / "one.iso", first);
    test::write_file(dir.path() / "two.iso", second);
    EXPECT_EQ(hash_file_md5(dir.path() / "one.iso"), hash_file_md5(dir.path() / "two.iso"));
    EXPECT_NE(*hash_file_md5(dir.path() / "one.iso"), test::md5_hex(first));
}

TEST(Hasher, MissingFileFailsOnItsMetadata) {
    test::TempDir dir;
    const auto missing = dir.path() / "nope.sfc";
    EXPECT_EQ(hash_file_md5(missing).error(),
              "Impossible de lire les métadonnées '" + missing.string() + "' : No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvane
