// Files dragged onto the window, reported to the page as "enter", "over", "drop" and "leave".
#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

namespace korvane::shell {
namespace {

using nlohmann::json;

// One record for the window, shared by the four signal handlers and the idle callback. The two
// awaiting flags tell on_data which request its data answers, since GTK delivers both through the
// same signal.
struct DragState {
    std::shared_ptr<PageChannel> channel;
    bool inside = false;
    bool awaiting_enter_paths = false;
    bool awaiting_drop_paths = false;
    // Source id of the queued emit_leave; 0 means none is queued.
    guint pending_leave = 0;
    json position = json::object();
};

// A null paths pointer leaves the key out, as for "over" and "leave"; an empty list is still sent
// as []. A pointer at (10, 20) is sent as "position":{"x":10,"y":20}.
void send(DragState& state, std::string_view type, const json* paths) {
    json event = {{"type", type}};
    if (paths) event["paths"] = *paths;
    event["position"] = state.position;
    // The && guard makes the script do nothing in a page where the receiving object is not
    // defined.
    state.channel->run_script("window.__KORVANE_IPC__&&window.__KORVANE_IPC__.dragDrop(" +
                              event.dump(-1, ' ', false, json::error_handler_t::replace) + ");");
}

void remember_position(DragState& state, gint x, gint y) { state.position = {{"x", x}, {"y", y}}; }

void request_paths(GtkWidget* widget, GdkDragContext* context, guint time) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

json local_paths(GtkSelectionData* data) {
    json paths = json::array();
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        // Conversion fails for an address that is no file URI, such as a web link, and that entry
        // is skipped. The loop and g_strfreev both accept a null list, which gives [].
        GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (path) paths.push_back(path.get());
    }
    g_strfreev(uris);
    return paths;
}

// Only drags that carry files count; text or images dragged over the window are refused.
bool carries_files(GtkWidget* widget, GdkDragContext* context) {
    return gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!carries_files(widget, context)) {
        gdk_drag_status(context, GdkDragAction{}, time);
        return FALSE;
    }
    auto& state = *static_cast<DragState*>(data);
    remember_position(state, x, y);
    // The pointer is back over the window before the queued leave ran, so the drag goes on and the
    // page must not hear of a leave.
    if (state.pending_leave) {
        g_source_remove(state.pending_leave);
        state.pending_leave = 0;
    }
    // The first motion sends nothing itself: it asks for the file list, and on_data sends "enter"
    // when the list arrives. Later motions send "over".
    if (!state.inside) {
        state.inside = true;
        state.awaiting_enter_paths = true;
        request_paths(widget, context, time);
    } else {
        send(state, "over", nullptr);
    }
    // The window is set up without GTK's default drag behaviour, so each motion has to report the
    // accepted action here.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean emit_leave(gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    // Returning G_SOURCE_REMOVE destroys this source, so its id must be cleared; otherwise a later
    // handler would try to remove a source that is gone.
    state.pending_leave = 0;
    state.inside = false;
    state.awaiting_enter_paths = false;
    send(state, "leave", nullptr);
    return G_SOURCE_REMOVE;
}

// GTK also signals a leave just before a drop; it only counts when no drop follows.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    // Waiting for the idle callback lets a drop that follows at once cancel the leave in on_drop.
    // A second leave signal queues nothing more.
    if (state.inside && !state.pending_leave) state.pending_leave = g_idle_add(emit_leave, &state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!carries_files(widget, context)) return FALSE;
    auto& state = *static_cast<DragState*>(data);
    if (state.pending_leave) {
        g_source_remove(state.pending_leave);
        state.pending_leave = 0;
    }
    remember_position(state, x, y);
    // The drag is over, so the next one starts with "enter" again.
    state.inside = false;
    state.awaiting_enter_paths = false;
    state.awaiting_drop_paths = true;
    // The drop stays open until on_data has the paths and calls gtk_drag_finish.
    request_paths(widget, context, time);
    return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    const json paths = local_paths(selection);
    // The drop is tested first and takes the data; on_drop has already cleared the enter flag.
    if (state.awaiting_drop_paths) {
        state.awaiting_drop_paths = false;
        send(state, "drop", &paths);
        // Reports success, and the FALSE tells the source not to delete its files, as this is a
        // copy.
        gtk_drag_finish(context, TRUE, FALSE, time);
    } else if (state.awaiting_enter_paths) {
        state.awaiting_enter_paths = false;
        send(state, "enter", &paths);
    }
}

void delete_state(gpointer data) {
    std::unique_ptr<DragState> state(static_cast<DragState*>(data));
    // The queued callback holds a bare pointer to this state, so it must be removed before the
    // state is freed.
    if (state->pending_leave) g_source_remove(state->pending_leave);
}

}  // namespace

void attach_drag_and_drop(GtkWidget* window, WebKitWebView* view, std::shared_ptr<PageChannel> channel) {
    // The web view registers as a drop target of its own and would take drags over the page before
    // the window's handlers see them.
    gtk_drag_dest_unset(GTK_WIDGET(view));
    gtk_drag_dest_set(window, GtkDestDefaults{}, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(window);

    auto state = std::make_unique<DragState>();
    state->channel = std::move(channel);
    auto* data = state.get();
    // The window owns the state and deletes it through delete_state; the handlers below share the
    // bare pointer.
    g_object_set_data_full(G_OBJECT(window), "korvane-drag-state", state.release(), delete_state);
    g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), data);
    g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), data);
    g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), data);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), data);
}

}  // namespace korvane::shell
