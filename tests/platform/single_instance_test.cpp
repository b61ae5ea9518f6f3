#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/data_dir.h"
#include "platform/single_instance.h"
#include "testkit/files.h"
#include "testkit/test_env.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short waits: a holder that does not answer is given up on at once.
constexpr ClaimLimits brief{100ms, 100ms};

DataFolderLock take(const fs::path& folder) {
    auto claim = claim_data_folder(folder, brief);
    EXPECT_TRUE(std::holds_alternative<DataFolderLock>(claim));
    return std::get_if<DataFolderLock>(&claim) ? std::move(std::get<DataFolderLock>(claim)) : DataFolderLock();
}

// What a second start is answered, or nothing when it took the folder.
std::optional<HeldElsewhere> second_start(const fs::path& folder, ClaimLimits limits = brief) {
    auto claim = claim_data_folder(folder, limits);
    if (auto* held = std::get_if<HeldElsewhere>(&claim)) return *held;
    return std::nullopt;
}

// The window's side, as the shell takes requests: each connection is answered with one byte.
class AnsweringWindow {
public:
    explicit AnsweringWindow(int listener)
        : thread_([this, listener](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  pollfd waiting{listener, POLLIN, 0};
                  if (::poll(&waiting, 1, 20) != 1) continue;
                  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                  if (connection < 0) continue;
                  ++requests_;
                  (void)::send(connection, "\n", 1, MSG_NOSIGNAL);
                  ::close(connection);
              }
          }) {}
    int requests() const { return requests_; }

private:
    std::atomic<int> requests_ = 0;
    std::jthread thread_;
};

TEST(SingleInstance, ASecondStartBringsTheWindowForwardAndTheFolderIsFreeOnceTheHolderEnds) {
    test::TempDataHome home;
    const auto folder = *data_dir_path();
    {
        auto lock = take(folder);
        ASSERT_TRUE(lock.held());
        ASSERT_GE(lock.window_requests(), 0);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        AnsweringWindow window(lock.window_requests());
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            const auto answer = second_start(folder);
            ASSERT_TRUE(answer);
            EXPECT_TRUE(answer->window_brought_forward);
            EXPECT_EQ(window.requests(), start);
        }
    }
    // The socket the holder left is replaced by the next one's.
    ASSERT_EQ(fs::symlink_status(window_requests_path(folder)).type(), fs::file_type::socket);
    auto next = take(folder);
    EXPECT_TRUE(next.held());
    AnsweringWindow window(next.window_requests());
    EXPECT_TRUE(second_start(folder).value_or(HeldElsewhere{}).window_brought_forward);
}

// A holder that takes the folder but is not listening yet is waited for, within the bound.
TEST(SingleInstance, AHolderThatIsStillStartingIsWaitedFor) {
    test::TempDataHome home;
    const auto folder = *data_dir_path();
    auto lock = take(folder);
    const auto requests = window_requests_path(folder);
    fs::rename(requests, folder / "later.sock");
    std::jthread starting([&] {
        std::this_thread::sleep_for(200ms);
        fs::rename(folder / "later.sock", requests);
    });
    AnsweringWindow window(lock.window_requests());
    const auto answer = second_start(folder, {30s, 30s});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->window_brought_forward);
}

// Where no window can be asked for, the folder is still held and a second start is told so; what stands at the
// socket's place is left as it is.
TEST(SingleInstance, WhereTheWindowCannotBeAskedForASecondStartIsStillRefused) {
    test::TempDir elsewhere;
    test::write_file(elsewhere.path() / "target", "the user's");
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& base)> arrange;  // answers the data folder
    } cases[] = {
        {"a folder at the socket's place",
         [](const fs::path& base) {
             fs::create_directories(base / "Korvane" / "korvane.sock");
             return base / "Korvane";
         }},
        {"a file",
         [](const fs::path& base) {
             test::write_file(base / "Korvane" / "korvane.sock", "kept");
             return base / "Korvane";
         }},
        {"a link",
         [&](const fs::path& base) {
             fs::create_directories(base / "Korvane");
             fs::create_symlink(elsewhere.path() / "target", base / "Korvane" / "korvane.sock");
             return base / "Korvane";
         }},
        {"a path too long for a socket", [](const fs::path& base) { return base / std::string(120, 'd') / "Korvane"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataHome home;
        const auto folder = c.arrange(home.path());
        const auto before = fs::symlink_status(window_requests_path(folder)).type();
        auto lock = take(folder);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(lock.window_requests(), -1);
        const auto answer = second_start(folder);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->window_brought_forward);
        EXPECT_EQ(fs::symlink_status(window_requests_path(folder)).type(), before);
    }
    EXPECT_EQ(test::read_file(elsewhere.path() / "target"), "the user's");
}

}  // namespace
}  // namespace korvane::platform
