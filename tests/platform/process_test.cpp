#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/process.h"
#include "testkit/files.h"
#include "testkit/test_env.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A program running from a file that is then replaced, as an upgrade does: the kernel's link reads
// "<path> (deleted)", and the path named is the new file's.
TEST(ExecutablePath, NamesTheReplacedProgramsPathWithoutTheKernelsSuffix) {
    TempDir folder;
    const fs::path program = folder.path() / "Mes jeux" / "korvane";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);
    auto child = ChildProcess::spawn(program, {"30"}, std::chrono::steady_clock::now);
    ASSERT_TRUE(child) << child.error();
    const fs::path link = "/proc/" + std::to_string(child->pid()) + "/exe";
    EXPECT_EQ(executable_path_of(link), program);

    const fs::path upgrade = folder.path() / "Mes jeux" / "korvane.new";
    fs::copy_file("/bin/sleep", upgrade);
    fs::rename(upgrade, program);
    EXPECT_EQ(fs::read_symlink(link).string(), program.string() + " (deleted)");
    EXPECT_EQ(executable_path_of(link), program);

    fs::remove(program);
    EXPECT_EQ(executable_path_of(link).error(), "fichier du programme supprimé : " + program.string());
    fs::create_directory(program);  // not a program either
    EXPECT_EQ(executable_path_of(link).error(), "fichier du programme supprimé : " + program.string());
    ASSERT_TRUE(child->terminate(std::chrono::seconds(5)));
}

// A program whose own name ends as the kernel's mark does is named as it is.
TEST(ExecutablePath, KeepsAProgramNamedWithTheSuffix) {
    TempDir folder;
    const fs::path program = folder.path() / "korvane (deleted)";
    test::write_file(program, "program");
    test::write_file(folder.path() / "korvane", "another program");
    const fs::path link = folder.path() / "exe";
    fs::create_symlink(program, link);
    EXPECT_EQ(executable_path_of(link), program);
    EXPECT_EQ(current_executable_path(), fs::read_symlink("/proc/self/exe"));
}

// What a child writes to its standard error is kept for the program (not written where the program writes), with
// how it ended, until it is let go.
TEST(ChildProcess, ErrorOutputAndExitStatusAreKeptUntilLetGo) {
    struct Case {
        const char* mode;
        ExitStatus status;
    } cases[] = {{"exit:0", {false, 0}}, {"exit:7", {false, 7}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        test::ScopedEnv mode("KORVANE_FAKE_MODE", c.mode);
        test::ScopedEnv said("KORVANE_FAKE_STDERR", "first line\n[ERROR] why\n");
        auto child =
            ChildProcess::spawn(KORVANE_HELPER_fake_emulator, {}, [] { return std::chrono::steady_clock::now(); });
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(30)));
        ASSERT_TRUE(child->exit_status());
        EXPECT_EQ(child->exit_status()->signalled, c.status.signalled);
        EXPECT_EQ(child->exit_status()->code, c.status.code);
        EXPECT_EQ(child->error_output_tail(1024), "first line\n[ERROR] why\n");
        EXPECT_EQ(child->error_output_tail(6), "] why\n") << "the tail is the last bytes";
        child->discard_error_output();
        EXPECT_EQ(child->error_output_tail(1024), "");
    }
}

}  // namespace
}  // namespace korvane::platform
