// WebDriver support: an automation session drives our one window's view.
#include "shell/runtime.h"

namespace korvane::shell {
namespace {

// Data for both automation handlers. The product name and version are copies, while the view is a
// plain pointer that this struct does not keep alive.
struct AutomationTarget {
    WebKitWebView* view;
    std::string name;
    std::string version;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<AutomationTarget*>(data)->view;
}

void set_application_info(WebKitAutomationSession* session, const AutomationTarget& target) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, target.name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that do not parse keep their 0: "2.5" gives 2.5.0, "1.4.2-beta" gives 1.4.2, and text
    // without a leading number gives 0.0.0.
    std::sscanf(target.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto& target = *static_cast<AutomationTarget*>(data);
    set_application_info(session, target);
    // The session handler borrows the target that the context's handler owns, so it is connected
    // without a destroy function; a second one would free the target twice.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// Runs when GLib drops the closure; the temporary unique_ptr deletes the target at the end of the
// statement.
void delete_target(gpointer data, GClosure*) {
    std::unique_ptr<AutomationTarget>(static_cast<AutomationTarget*>(data));
}

}  // namespace

void attach_automation(WebKitWebContext* context, WebKitWebView* view, const ApplicationContext& app) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    auto target = std::make_unique<AutomationTarget>(AutomationTarget{view, app.product_name, app.version});
    g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started), target.release(),
                          delete_target, GConnectFlags{});
}

}  // namespace korvane::shell
