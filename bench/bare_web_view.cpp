// A bare window of the program's web view: GTK 3 and WebKitGTK showing one static page from a scheme of its own,
// with the program's window size. Started by WebKitWebDriver with --automation as the program is, it gives the
// start's bench the web view's own first frame; its page marks "first-cards" as the program's page does, on the
// frame after the one that drew it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace {

constexpr std::string_view page = R"(<!doctype html>
<html lang="fr">
  <head>
    <meta charset="UTF-8" />
    <title>Bare</title>
    <style>
      body { margin: 0; font-family: sans-serif; background: #111827; color: #f9fafb; }
      main { display: grid; grid-template-columns: repeat(auto-fill, minmax(160px, 1fr)); gap: 16px; padding: 24px; }
      div { height: 220px; border-radius: 12px; background: #1f2937; padding: 8px; }
    </style>
  </head>
  <body>
    <main><div>Jeu 1</div><div>Jeu 2</div><div>Jeu 3</div><div>Jeu 4</div></main>
    <script>
      requestAnimationFrame(() => requestAnimationFrame(() => performance.mark("first-cards")));
    </script>
  </body>
</html>
)";

void answer_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
    g_object_unref(stream);
}

WebKitWebView* hand_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view), view);
}

// A web context of its own data and cache folders, French first and the page's scheme secure, as the program's.
WebKitWebContext* made_as_the_program_makes_it() {
    gchar* data_folder = g_build_filename(g_get_user_data_dir(), "bare_web_view", "webview", nullptr);
    gchar* cache_folder = g_build_filename(g_get_user_cache_dir(), "bare_web_view", "webview", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_folder,
                                                                     "base-cache-directory", cache_folder, nullptr);
    g_free(data_folder);
    g_free(cache_folder);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const char* languages[] = {"fr-FR", "fr", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    webkit_web_context_register_uri_scheme(context, "bare", answer_page, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    return context;
}

bool has_option(int argc, char** argv, std::string_view option) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == option) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool automation = has_option(argc, argv, "--automation");
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    WebKitWebContext* context = made_as_the_program_makes_it();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH, WINDOW_HEIGHT);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "bare://page/");
    gtk_main();
    g_object_unref(context);
    return 0;
}
