/*
 * Checks the file fingerprint against MD5 digests computed separately over content held in memory.
 * Generated content sits at, just above and well above the size limit, so the switch from hashing
 * a whole file to hashing only its head is pinned to a single byte. The failure cases compare full
 * error texts, and the last test holds a reused Fingerprinter to the results of the free function.
 * Each test writes into its own temporary folder, so none depends on another.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "library/game_identity.h"
#include "scanning/hasher.h"
#include "testkit/files.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;

// Repeatable bytes with a period of 251, which is prime, so power-of-two blocks don't all look
// alike. With salt 'a' (97), byte 0 is 97, byte 1 is 128 and byte 5 is 252 % 251 = 1.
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
        // Stops here on failure, because the next lines dereference the digest.
        ASSERT_TRUE(digest) << c.name << ": " << digest.error();
        EXPECT_EQ(*digest, c.expected) << c.name;
        EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(Hasher, LargeFilesDifferingAfterTheHeadShareAFingerprint) {
    test::TempDir dir;
    std::string first = pattern(whole_file_hash_limit + 4096, 'x');
    std::string second = first;
    // XOR with a non-zero value always changes the byte, and this one lies ten bytes past the
    // hashed head.
    second[partial_hash_budget + 10] ^= 0x55;
    test::write_file(dir.path() / "one.iso", first);
    test::write_file(dir.path() / "two.iso", second);
    EXPECT_EQ(hash_file_md5(dir.path() / "one.iso"), hash_file_md5(dir.path() / "two.iso"));
    EXPECT_NE(*hash_file_md5(dir.path() / "one.iso"), test::md5_hex(first));
}

TEST(Hasher, MissingFileFailsOnItsOpeningAndAFolderOrFifoOnItsMetadata) {
    test::TempDir dir;
    const auto missing = dir.path() / "nope.sfc";
    EXPECT_EQ(hash_file_md5(missing).error(),
              "Impossible d'ouvrir '" + missing.string() + "' : No such file or directory (os error 2)");
    const auto folder = dir.path() / "folder.iso";
    fs::create_directory(folder);
    EXPECT_EQ(hash_file_md5(folder).error(),
              "Impossible de lire les métadonnées '" + folder.string() + "' : Is a directory (os error 21)");
    // A FIFO answers at once, without a writer.
    const auto fifo = dir.path() / "pipe.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(hash_file_md5(fifo).error(),
              "Impossible de lire les métadonnées '" + fifo.string() + "' : Operation not supported (os error 95)");
}

TEST(Hasher, OneFingerprinterGivesEachFileItsOwn) {
    test::TempDir dir;
    const std::string large = pattern(whole_file_hash_limit + 1, 'q');
    test::write_file(dir.path() / "large.iso", large);
    test::write_file(dir.path() / "small.nes", "small");
    test::write_file(dir.path() / "empty.gb", "");
    Fingerprinter fingerprinter;
    // Small and large files come round again after the empty one, so state left over from an
    // earlier file would show.
    for (const char* name : {"large.iso", "small.nes", "empty.gb", "small.nes", "large.iso"}) {
        EXPECT_EQ(fingerprinter.fingerprint(dir.path() / name), hash_file_md5(dir.path() / name)) << name;
    }
    // Anchors the comparison to a known digest, since the loop alone would pass if both functions
    // erred alike.
    EXPECT_EQ(*fingerprinter.fingerprint(dir.path() / "small.nes"), test::md5_hex("small"));
}

}  // namespace
}  // namespace korvane
