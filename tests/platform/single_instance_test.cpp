#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/data_dir.h"
#include "platform/single_instance.h"
#include "support/file_descriptor.h"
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

// A client connected to the holder's socket (the connection waits in its queue), or -1 once the queue is full.
FileDescriptor connect_to(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return FileDescriptor(-1);
    }
    return client;
}

bool answered(const FileDescriptor& client) {
    pollfd answer{client.get(), POLLIN, 0};
    char byte = 0;
    return ::poll(&answer, 1, 10000) == 1 && ::read(client.get(), &byte, 1) == 1 && byte == '\n';
}

// The window's side: counts the bringings forward; each waits until let go while `held` is set.
class Window {
public:
    BringForward forward() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++asked_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            return comes_forward_;
        };
    }
    void hold() {
        set([this] { held_ = true; });
    }
    void let_go(bool comes_forward = true) {
        set([&] {
            held_ = false;
            comes_forward_ = comes_forward;
        });
    }
    bool wait_asked(int times) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return asked_ >= times; });
    }
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    void set(const std::function<void()>& change) {
        std::lock_guard lock(mutex_);
        change();
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0;
    bool held_ = false;
    bool comes_forward_ = true;
};

TEST(SingleInstance, ASecondStartBringsTheWindowForwardAndTheSocketGoesWithTheHolder) {
    test::TempDataHome home;
    test::TempDir runtime;
    const auto folder = *data_dir_path();
    for (const bool with_runtime : {true, false}) {
        SCOPED_TRACE(with_runtime ? "in the runtime folder" : "in the data folder");
        test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", with_runtime ? runtime.path().c_str() : nullptr);
        const auto socket = window_requests_path(folder);
        EXPECT_EQ(socket.parent_path(), with_runtime ? runtime.path() : folder);
        {
            auto lock = take(folder);
            ASSERT_TRUE(lock.held());
            ASSERT_TRUE(lock.takes_window_requests());
            EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
            EXPECT_EQ(fs::symlink_status(socket).type(), fs::file_type::socket);
            Window window;
            lock.serve_window_requests(window.forward());
            for (int start = 1; start <= 2; ++start) {
                SCOPED_TRACE(start);
                const auto answer = second_start(folder);
                ASSERT_TRUE(answer);
                EXPECT_TRUE(answer->window_brought_forward);
                EXPECT_EQ(window.asked(), start);
            }
        }
        EXPECT_FALSE(fs::exists(socket));
        EXPECT_TRUE(take(folder).held());
    }
    // Another data folder has a socket of its own.
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_NE(window_requests_path(folder), window_requests_path(home.path() / "Other"));
}

// Requests that wait together are answered after one bringing forward; a window that cannot come forward
// answers none.
TEST(SingleInstance, RequestsWaitingTogetherShareOneBringingForward) {
    test::TempDataHome home;
    const auto folder = *data_dir_path();
    auto lock = take(folder);
    Window window;
    window.hold();
    lock.serve_window_requests(window.forward());
    const auto socket = window_requests_path(folder);
    const auto first = connect_to(socket);
    ASSERT_TRUE(window.wait_asked(1));
    std::vector<FileDescriptor> waiting;
    for (int client = 0; client < 5; ++client) waiting.push_back(connect_to(socket));
    window.let_go();
    EXPECT_TRUE(answered(first));
    for (const auto& client : waiting) EXPECT_TRUE(answered(client));
    EXPECT_EQ(window.asked(), 2);

    window.hold();
    const auto refused = connect_to(socket);
    ASSERT_TRUE(window.wait_asked(3));
    window.let_go(false);
    EXPECT_FALSE(answered(refused));
}

// A holder that takes no request (it is stopped) with its queue full: a second start ends within its bound.
TEST(SingleInstance, AStoppedHolderWithAFullQueueIsGivenUpOnWithinTheBound) {
    test::TempDataHome home;
    const auto folder = *data_dir_path();
    auto lock = take(folder);
    std::vector<FileDescriptor> queue;
    for (;;) {
        auto client = connect_to(window_requests_path(folder));
        if (client.get() < 0) break;
        queue.push_back(std::move(client));
        ASSERT_LT(queue.size(), 1000u);
    }
    const auto answer = second_start(folder);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->window_brought_forward);
}

// A holder that ends while a second start waits for its answer: the second start takes the folder.
TEST(SingleInstance, AHolderThatEndsWhileASecondStartWaitsIsTakenOver) {
    test::TempDataHome home;
    const auto folder = *data_dir_path();
    auto lock = std::make_optional(take(folder));
    Window window;
    window.hold();
    lock->serve_window_requests(window.forward());
    auto second = std::async(std::launch::async, [&] { return second_start(folder, {30s, 30s}); });
    ASSERT_TRUE(window.wait_asked(1));
    window.let_go(false);  // its window is gone
    lock.reset();
    EXPECT_FALSE(second.get()) << "the second start did not take the folder";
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
    Window window;
    lock.serve_window_requests(window.forward());
    const auto answer = second_start(folder, {30s, 30s});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->window_brought_forward);
}

// Where no window can be asked for, the folder is still held and a second start is told so; what stands at the
// socket's place is left as it is.
TEST(SingleInstance, WhereTheWindowCannotBeAskedForASecondStartIsStillRefused) {
    test::TempDir elsewhere;
    test::ScopedEnv no_runtime_dir("XDG_RUNTIME_DIR", nullptr);
    test::write_file(elsewhere.path() / "target", "the user's");
    struct Case {
        const char* name;
        std::function<void(const fs::path& socket)> arrange;
        std::string data_folder = "Korvane";
    } cases[] = {
        {"a folder at the socket's place", [](const fs::path& socket) { fs::create_directories(socket); }},
        {"a file", [](const fs::path& socket) { test::write_file(socket, "kept"); }},
        {"a link", [&](const fs::path& socket) { fs::create_symlink(elsewhere.path() / "target", socket); }},
        {"a path too long for a socket", [](const fs::path&) {}, std::string(120, 'd') + "/Korvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataHome home;
        const auto folder = home.path() / c.data_folder;
        fs::create_directories(folder);
        c.arrange(window_requests_path(folder));
        const auto before = fs::symlink_status(window_requests_path(folder)).type();
        {
            auto lock = take(folder);
            EXPECT_TRUE(lock.held());
            EXPECT_FALSE(lock.takes_window_requests());
            const auto answer = second_start(folder);
            ASSERT_TRUE(answer);
            EXPECT_FALSE(answer->window_brought_forward);
        }
        EXPECT_EQ(fs::symlink_status(window_requests_path(folder)).type(), before);
    }
    EXPECT_EQ(test::read_file(elsewhere.path() / "target"), "the user's");
}

}  // namespace
}  // namespace korvane::platform
