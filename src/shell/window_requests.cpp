// Bringing the window forward when another start asks for it, from the thread that takes those requests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/runtime.h"

namespace korvane::shell {
namespace {

// How long a request waits for the window's thread to bring the window forward.
constexpr auto window_thread_wait = std::chrono::seconds(2);

// The window as the requests see it: none once it is destroyed.
struct ForwardedWindow {
    std::mutex mutex;
    std::condition_variable presented;
    GtkWindow* window = nullptr;
    std::uint64_t asked = 0;
    std::uint64_t done = 0;
};

struct Turn {
    std::shared_ptr<ForwardedWindow> shared;
    std::uint64_t ticket;
};

gboolean present_on_window_thread(gpointer data) {
    const std::unique_ptr<Turn> turn(static_cast<Turn*>(data));
    std::lock_guard lock(turn->shared->mutex);
    if (turn->shared->window) gtk_window_present(turn->shared->window);
    turn->shared->done = std::max(turn->shared->done, turn->ticket);
    turn->shared->presented.notify_all();
    return G_SOURCE_REMOVE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* shared = static_cast<std::shared_ptr<ForwardedWindow>*>(data);
    {
        std::lock_guard lock((*shared)->mutex);
        (*shared)->window = nullptr;
    }
    (*shared)->presented.notify_all();
    delete shared;
}

bool bring_forward(const std::shared_ptr<ForwardedWindow>& shared) {
    std::unique_lock lock(shared->mutex);
    if (!shared->window) return false;
    const auto ticket = ++shared->asked;
    g_idle_add(present_on_window_thread, new Turn{shared, ticket});
    return shared->presented.wait_for(lock, window_thread_wait, [&] {
        return shared->done >= ticket || !shared->window;
    }) && shared->done >= ticket;
}

}  // namespace

BringForward window_forwarder(GtkWindow* window) {
    auto shared = std::make_shared<ForwardedWindow>();
    shared->window = window;
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), new std::shared_ptr<ForwardedWindow>(shared));
    return [shared] { return bring_forward(shared); };
}

}  // namespace korvane::shell
