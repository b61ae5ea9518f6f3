// Only our own origin is ever shown; requests for new windows go to the open rule.
#include <spdlog/spdlog.h>

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

namespace korvane::shell {
namespace {

std::string action_uri(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A null address becomes an empty string, which is neither our origin nor an address that may
    // be opened.
    return uri ? uri : "";
}

// Valid for navigation and new-window decisions; a response decision is another class, and this
// cast does not fit it.
std::string request_uri(WebKitPolicyDecision* decision) {
    return action_uri(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
}

void open_new_window_request(const std::string& uri) {
    if (const auto opened = open_with_default_handler(uri); !opened) spdlog::warn("shell: {}", opened.error());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves responses to WebKit's default handling. This must stay ahead of request_uri,
    // whose cast does not hold for them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    const std::string uri = request_uri(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        open_new_window_request(uri);
        // The address has gone to the default handler, if allowed, so WebKit must not act on it as
        // well.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (is_own_origin(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        spdlog::warn("shell: navigation to {} refused", uri);
        webkit_policy_decision_ignore(decision);
    }
    // TRUE tells WebKit that the decision has been made here, by use or ignore.
    return TRUE;
}

// Script requests for a new window (window.open) come here without a policy decision; no second view is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    open_new_window_request(action_uri(action));
    // Null tells WebKit that no window was made, so the script's window.open gets none.
    return nullptr;
}

}  // namespace

// The scheme must be ours, the host exactly "localhost", with no port and no user part. With our
// scheme, "//localhost/a?b" passes, while "//localhost:80/" and "//me@localhost/" fail. Path and
// query are not looked at.
bool is_own_origin(std::string_view uri) {
    const std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    // A port of -1 means that the address names none.
    const bool own = scheme && own_scheme == scheme && host && std::string_view(host) == "localhost" &&
                     g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
    // The scheme and host pointers belong to the parsed URI, so it is released after the
    // comparison.
    g_uri_unref(parsed);
    return own;
}

void attach_navigation_policy(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace korvane::shell
