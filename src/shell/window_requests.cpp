// Later starts' requests to bring the window forward, taken on the GTK thread.
#include <glib-unix.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "shell/runtime.h"

namespace korvane::shell {
namespace {

// Answers every waiting request once the window is forward; a listener that fails otherwise is given up.
gboolean on_window_requests(int listener, GIOCondition, gpointer window) {
    bool brought_forward = false;
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) break;
            spdlog::warn("shell: window requests no longer taken: {}", g_strerror(errno));
            return G_SOURCE_REMOVE;
        }
        if (!brought_forward) gtk_window_present(GTK_WINDOW(window));
        brought_forward = true;
        const char answer = '\n';
        (void)::send(connection, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(connection);
    }
    if (brought_forward) spdlog::info("shell: window brought forward for another start");
    return G_SOURCE_CONTINUE;
}

void on_window_destroyed(GtkWidget*, gpointer source) { g_source_remove(GPOINTER_TO_UINT(source)); }

}  // namespace

void attach_window_requests(GtkWindow* window, int listener) {
    if (listener < 0) return;
    const guint source = g_unix_fd_add(listener, G_IO_IN, on_window_requests, window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), GUINT_TO_POINTER(source));
}

}  // namespace korvane::shell
