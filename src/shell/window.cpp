// The window "main": its web view, the page API, the event loop.
#include <glib-unix.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdlib>

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

namespace korvane::shell {
namespace {

using nlohmann::json;

// Copies the UUID into a std::string, because the GLib buffer belongs to the local pointer.
std::string random_token() {
    GCharPtr token(g_uuid_string_random());
    return token.get();
}

// A configured folder is used exactly as given. Otherwise, a user folder "/home/u/.cache" and the
// identifier "app" give "/home/u/.cache/app/webview".
std::string folder_or(const std::string& folder, const char* user_folder, const ApplicationContext& context) {
    return folder.empty() ? std::string(user_folder) + "/" + context.identifier + "/webview" : folder;
}

// Everything here has to be in place before a view uses the context: the storage folders are fixed
// when the data manager is built, and the scheme must be registered before the start page is
// loaded through it.
GObjectPtr<WebKitWebContext> make_web_context(const ApplicationContext& context) {
    const std::string data_folder = folder_or(context.web_data_folder, g_get_user_data_dir(), context);
    const std::string cache_folder = folder_or(context.web_cache_folder, g_get_user_cache_dir(), context);
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr));
    GObjectPtr<WebKitWebContext> web_context(webkit_web_context_new_with_website_data_manager(data.get()));
    // In order of preference and ended by a null pointer; pages see these through Accept-Language
    // and navigator.language.
    const char* languages[] = {"fr-FR", "fr", nullptr};
    webkit_web_context_set_preferred_languages(web_context.get(), languages);
    register_asset_scheme(web_context.get(), context.assets);
    return web_context;
}

GObjectPtr<WebKitUserContentManager> make_content_manager(const std::string& token) {
    GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    const std::string source = page_script(token);
    const std::string own_pages = std::string(own_origin) + "/*";
    const char* allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
    // The manager took its own reference when the script was added, so this drops only ours.
    webkit_user_script_unref(script);
    return manager;
}

GObjectPtr<WebKitSettings> make_settings() {
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
#ifndef NDEBUG
    // The web inspector is available only in builds without NDEBUG.
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    return settings;
}

void set_icon(GtkWindow* window, const Icon& icon) {
    // The pixel data must be exactly four bytes per pixel: a 16 by 16 icon needs 1024. Any other
    // size leaves the window without this icon, since the pixbuf would read past a shorter buffer.
    // The sides are widened to size_t before multiplying, so the product does not overflow int.
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4)
        return;
    // g_bytes_new copies the pixels, and the pixbuf keeps its own reference to that copy. The icon
    // therefore does not depend on the context's vector, and the unref below is ours alone.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf.get());
}

// Builds the window without showing it; run_application does that after the view has been added
// and the signals are connected.
GtkWidget* make_window(const WindowSettings& settings, const Icon& icon) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, settings.title.c_str());
    gtk_window_set_default_size(gtk_window, settings.width, settings.height);
    GdkGeometry limits{};
    limits.min_width = settings.min_width;
    limits.min_height = settings.min_height;
    // Only the minimum size is flagged, so the zeroed remaining fields of the geometry are
    // ignored.
    gtk_window_set_geometry_hints(gtk_window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(gtk_window, TRUE);
    if (settings.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    gtk_window_set_role(gtk_window, settings.label.c_str());
    set_icon(gtk_window, icon);
    return window;
}

// The fixed answer of every dialog in automated runs, when the environment gives one.
std::optional<std::string> automated_dialog_answer(bool automation) {
    // Outside automation the variable is not even read, so a value left in the environment cannot
    // answer a user's dialogs.
    const char* answer = automation ? std::getenv("KORVANE_E2E_DIALOG_ANSWER") : nullptr;
    if (!answer) return std::nullopt;
    // With exceptions turned off, bad JSON comes back as a discarded value. The user then gets
    // real dialogs instead of a failed start.
    const auto parsed = json::parse(answer, nullptr, false);
    if (parsed.is_discarded()) {
        spdlog::warn("shell: KORVANE_E2E_DIALOG_ANSWER is not JSON; dialogs are shown");
        return std::nullopt;
    }
    return parsed.dump();
}

// The view pointer is borrowed: the window holds the reference. The channel is shared, because
// event sinks and the bridge may keep it after the view is gone.
struct ViewParts {
    WebKitWebView* view;
    std::shared_ptr<PageChannel> channel;
};

// Answers still waiting when a new page is committed belong to the page that is gone.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer answers) {
    // Committed is the moment the new document replaces the old one. Clearing at an earlier load
    // event would drop answers the old page could still take.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<AnswerStore*>(answers)->clear();
}

ViewParts make_view(const ApplicationContext& context, WebKitWebContext* web_context, GtkWidget* window,
                    InvokeHandler handler, const RunOptions& options, std::shared_ptr<AnswerStore> answers) {
    // One token per view goes both into the injected script and into the bridge settings. The two
    // must match, because the bridge uses it to authenticate the page's messages.
    const std::string token = random_token();
    auto manager = make_content_manager(token);
    auto settings = make_settings();
    // The context, the content manager and the automation flag are construct-only properties, so
    // they have to be passed here and cannot be set later.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              manager.get(), "settings", settings.get(), "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));
    // The container takes over the view's floating reference, so destroying the window destroys
    // the view too.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    auto channel = std::make_shared<PageChannel>(view);
    // The signal gets a raw pointer and holds no reference. The store stays alive through the main
    // loop because run_application keeps its own shared pointer.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), answers.get());
    // This must come before the bridge is attached, since the settings below move the answers
    // pointer away.
    attach_answer_channel(manager.get(), answers);
    attach_ipc_bridge(manager.get(),
                      BridgeSettings{&context, std::move(handler), GTK_WINDOW(window), channel, std::move(answers),
                                     token, automated_dialog_answer(options.automation)});
    attach_navigation_policy(view);
    if (context.window.file_drop) attach_drag_and_drop(window, view, channel);
    if (options.automation) attach_automation(web_context, view, context);
    return {view, channel};
}

// From here on, scripts sent through the channel are dropped instead of reaching a destroyed view.
void on_view_destroyed(GtkWidget*, gpointer data) { static_cast<PageChannel*>(data)->detach(); }

// Destroying the window fires its "destroy" handlers, among them gtk_main_quit, so run_application
// returns normally. The source removes itself because the window pointer is no longer valid for a
// second signal.
gboolean close_window_on_signal(gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

}  // namespace

std::expected<void, std::string> run_application(const ApplicationContext& context, InvokeHandler handler,
                                                 SetupHook setup, RunOptions options) {
    // Set before GTK starts and before any web process can inherit the environment. The FALSE
    // keeps a value the user has already set.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Unlike gtk_init, this reports a missing display instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    if (!find_asset(context.assets, "/index.html"))
        return std::unexpected(std::string("the embedded assets hold no page document"));

    auto answers = std::make_shared<AnswerStore>();
    auto web_context = make_web_context(context);
    if (options.before_window) {
        // A failure here returns before any window exists, so nothing flashes up on the screen.
        if (auto ready = options.before_window(); !ready) return std::unexpected(ready.error());
    }
    GtkWidget* window = make_window(context.window, context.default_icon);
    auto [view, channel] = make_view(context, web_context.get(), window, std::move(handler), options, answers);
    // The raw channel pointer is valid because the local shared pointer lives until this function
    // returns, after the main loop.
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), channel.get());
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (options.window_made) options.window_made(window_forwarder(GTK_WINDOW(window)));
    // The end the desktop asks for (SIGTERM, as at logout) closes the window as the user would.
    g_unix_signal_add(SIGTERM, close_window_on_signal, window);

    // The page starts loading once the view is shown (a view loading before it is realised starts its page
    // later), and the web process starts while the setup step runs: the page's calls are only delivered once
    // the main loop runs.
    gtk_widget_show_all(window);
    // The string copy supplies the null-terminated text that the C call needs; a string_view does
    // not promise one.
    webkit_web_view_load_uri(view, std::string(start_page).c_str());
    // The hook runs on this thread before the main loop, so a slow one delays the first call's
    // delivery.
    if (setup) setup(AppHandle(make_page_event_sink(channel)));
    gtk_main();
    // The handle given to the setup hook can outlive the loop. Detaching once more does no harm if
    // the view's destruction already did it.
    channel->detach();
    return {};
}

}  // namespace korvane::shell
