/*
 * Checks when the console sink colours its level names, by writing one line to a pseudo-terminal
 * and to a pipe and reading it back from the other end. Colour needs a terminal and a NO_COLOR
 * that is unset or empty. Both ends live in this process, so the line must be flushed before it is
 * read.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/log.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

// What one INFO line looks like on out, written through a console sink.
std::string console_line(std::FILE* out, int read_fd) {
    // A new sink for each line, made after the caller has set NO_COLOR.
    auto sink = log::console_sink(out);
    sink->log(spdlog::details::log_msg("korvane_lib", spdlog::level::info, "prêt"));
    sink->flush();
    std::string text(4096, '\0');
    const ssize_t count = ::read(read_fd, text.data(), text.size());
    text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return text;
}

TEST(Log, LevelsAreColouredOnATerminalUnlessNoColorIsSet) {
    // O_NOCTTY keeps this from becoming the process's controlling terminal.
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
        // Searched for rather than matched at the end, since a terminal normally turns the newline
        // into "\r\n".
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
    // Also closes pipe_fds[1], which the stream took over.
    std::fclose(pipe_out);
    ::close(pipe_fds[0]);
    std::fclose(terminal);
    ::close(master);
}

}  // namespace
}  // namespace korvane
