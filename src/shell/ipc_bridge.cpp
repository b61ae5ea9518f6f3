// Calls from the page: checked for their sender, then routed to a plugin service or the command handler.
#include <spdlog/spdlog.h>

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

namespace korvane::shell {
namespace {

using nlohmann::json;

// Invalid UTF-8 becomes U+FFFD and does not throw, so an error message with odd bytes can still be
// delivered as a JSON string.
std::string to_json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool is_text(const json& object, const char* key) { return object.contains(key) && object.at(key).is_string(); }

// Handles calls for one content manager, whose signal closure owns it. Each accepted call gets a
// Responder, which goes on to whatever handles the command and may be used after on_message has
// returned.
class Bridge {
public:
    explicit Bridge(BridgeSettings settings) : settings_(std::move(settings)) {}

    void on_message(std::string_view text) {
        auto [message, refusal] = read_call_message(text);
        // A text that could not be parsed is no object and fails here too. No answer is sent,
        // since neither the sender nor the id can be relied on yet.
        if (!accepts(message)) {
            spdlog::warn("shell: call refused from an unknown sender");
            return;
        }
        // The id may be any JSON value and goes back as JSON text: 7 stays 7, and "a" keeps its
        // quotes.
        const std::string call_id = to_json_text(message.at("id"));
        const std::string command = message.at("cmd").get<std::string>();
        json args = message.contains("args") ? std::move(message.at("args")) : json::object();
        // Captures copies and not the bridge itself, so an answer that comes late does not depend
        // on the bridge still existing.
        Responder responder(
            [channel = settings_.channel, answers = settings_.answers, call_id](bool ok, std::string value) {
                channel->run_script(answer_delivery_script(*answers, call_id, ok, std::move(value)));
            });
        // Checked after the sender test and once the responder exists, so the page's call fails
        // with a reason and is not left waiting.
        if (refusal) {
            responder.reject(to_json_text("Command " + command + " refused: " + *refusal));
            return;
        }
        if (command.starts_with("plugin:"))
            run_plugin(command, args, responder);
        else
            run_command(command, std::move(args), responder);
    }

private:
    // Only our page's script knows the token; the view must still show our own origin.
    bool accepts(const json& message) const {
        // These tests come first because on_message later reads "id" and "cmd" with at() and
        // get(), which would throw on a missing or mistyped value.
        if (!message.is_object() || !message.contains("id") || !is_text(message, "cmd")) return false;
        if (!is_text(message, "token") || message.at("token").get<std::string>() != settings_.token) return false;
        auto* view = settings_.channel->view();
        // With no view, or a view that has no address yet, the call is refused.
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri && is_own_origin(uri);
    }

    // A handler that returns false does not know the command. Exceptions end here as rejections,
    // because they must not unwind through the GLib code that emitted the signal.
    void run_command(const std::string& command, json args, const Responder& responder) {
        try {
            if (!settings_.handler || !settings_.handler(Call{command, std::move(args), false, responder}))
                responder.reject(to_json_text("Command " + command + " not found"));
        } catch (const std::exception& error) {
            spdlog::error("shell: command {} failed: {}", command, error.what());
            responder.reject(to_json_text("Command " + command + " failed: " + error.what()));
        } catch (...) {
            spdlog::error("shell: command {} failed", command);
            responder.reject(to_json_text("Command " + command + " failed"));
        }
    }

    void run_plugin(const std::string& command, const json& args, const Responder& responder) {
        // The permission test covers every plugin command, unknown ones included, so a command
        // without a grant is reported as not allowed rather than not found.
        if (!is_granted(*settings_.context, command, settings_.context->window.label)) {
            responder.reject(to_json_text(command + " not allowed: the window " + settings_.context->window.label +
                                          " has no permission for it"));
            return;
        }
        // Used by the two dialog commands; missing options become an empty object, so the dialogs
        // fall back to their defaults.
        const json options = args.is_object() && args.contains("options") ? args.at("options") : json::object();
        // The order of the branches matters: when dialog_answer is set, it is returned for both
        // dialog commands before the branches that show a real dialog are reached. Unlisten just
        // answers null, as no table of listeners is kept here.
        if (command == "plugin:event|listen")
            listen(args, responder);
        else if (command == "plugin:event|unlisten")
            responder.resolve("null");
        else if (command == "plugin:shell|open")
            open(args, responder);
        else if ((command == "plugin:dialog|open" || command == "plugin:dialog|save") && settings_.dialog_answer)
            responder.resolve(*settings_.dialog_answer);
        else if (command == "plugin:dialog|open")
            show_open_dialog(settings_.window, options, responder);
        else if (command == "plugin:dialog|save")
            show_save_dialog(settings_.window, options, responder);
        else
            responder.reject(to_json_text("Command " + command + " not found"));
    }

    void listen(const json& args, const Responder& responder) {
        if (!args.is_object() || !is_text(args, "event") || args.at("event").get<std::string>().empty()) {
            responder.reject(to_json_text("plugin:event|listen needs an event name"));
            return;
        }
        // Ids start at 1 and count up for the life of the bridge, so no two listeners of one
        // bridge share an id. The event name is checked but not stored.
        responder.resolve(std::to_string(++listener_count_));
    }

    void open(const json& args, const Responder& responder) {
        if (!args.is_object() || !is_text(args, "path")) {
            responder.reject(to_json_text("plugin:shell|open needs a path"));
            return;
        }
        // The rule on which addresses may be opened is applied inside this call; a refused address
        // comes back as an error text, like a failed launch.
        const auto opened = open_with_default_handler(args["path"].get<std::string>());
        if (opened)
            responder.resolve("null");
        else
            responder.reject(to_json_text(opened.error()));
    }

    BridgeSettings settings_;
    unsigned long listener_count_ = 0;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Anything but a string is dropped without an answer, and objects are not converted to text.
    if (!value || !jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    static_cast<Bridge*>(data)->on_message(text.get());
}

void delete_bridge(gpointer data, GClosure*) { std::unique_ptr<Bridge>(static_cast<Bridge*>(data)); }

}  // namespace

void attach_ipc_bridge(WebKitUserContentManager* manager, BridgeSettings settings) {
    // The detail after "::" limits the signal to messages posted under our handler name.
    const std::string signal = std::string("script-message-received::") + message_handler_name;
    auto bridge = std::make_unique<Bridge>(std::move(settings));
    // Connected before the handler is registered below, so no message can arrive while nobody
    // listens. The closure owns the bridge from here on.
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_script_message), bridge.release(), delete_bridge,
                          GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler(manager, message_handler_name);
}

}  // namespace korvane::shell
