#pragma once
// Internals of the shell shared by its files; all of them run on the GTK thread unless said otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/shell.h"

namespace korvane::shell {

inline constexpr std::string_view own_scheme = "korvane";
inline constexpr std::string_view own_origin = "korvane://localhost";
inline constexpr std::string_view start_page = "korvane://localhost/";  // the page document, on route "/"

// Whether an address belongs to our own origin, korvane://localhost.
bool is_own_origin(std::string_view uri);

// Runs scripts in the page of one web view. Safe to call from any thread: the script is handed to the GTK
// thread; once the view is gone, scripts are dropped.
class PageChannel : public std::enable_shared_from_this<PageChannel> {
public:
    explicit PageChannel(WebKitWebView* view) : view_(view) {}
    void run_script(std::string script);
    void detach() { view_ = nullptr; }             // GTK thread
    WebKitWebView* view() const { return view_; }  // GTK thread

private:
    WebKitWebView* view_;
};

// The application handle's sink: delivers events to the page's listeners.
std::shared_ptr<EventSink> make_page_event_sink(std::shared_ptr<PageChannel> channel);
// The page script's call for one event, drag-and-drop event or answer.
std::string event_script(std::string_view event, std::string_view payload_json);
std::string answer_script(std::string_view call_id_json, bool ok, std::string_view value_json);
// Byte ranges [begin, end) of a JSON array's element text, cut between top-level elements into runs of at least
// `part_size` bytes (the last run may be shorter); no ranges when the text is no array or is one run.
struct TextRange {
    std::size_t begin;
    std::size_t end;
};
std::vector<TextRange> array_parts(std::string_view json, std::size_t part_size);

// The page script's call for an answer that waits in the answer store under `ticket`, in `parts` parts.
std::string stored_answer_script(std::string_view call_id_json, bool ok, std::string_view ticket, std::size_t parts);

// Answers above inline_answer_limit bytes wait here until the page takes them through the answer channel's
// message replies, part by part in order, each part once: the page parses each part natively, instead of
// running the answer as script source, and a part is small enough that its parse does not hold up a frame.
// Safe to use from any thread.
class AnswerStore {
public:
    struct Ticket {
        std::string id;
        std::size_t parts;
    };
    explicit AnswerStore(std::size_t part_size = answer_part_size) : part_size_(part_size) {}
    Ticket put(std::string json);
    // The next part's JSON text; nothing for an unknown ticket or a part out of turn.
    std::optional<std::string> take(std::string_view ticket, std::size_t part);
    void clear();  // the page that could take them is gone

    static constexpr std::size_t answer_part_size = 1 << 20;

private:
    struct Stored {
        std::string json;
        std::vector<TextRange> parts;  // empty: the whole text is the one part
        std::size_t next_part = 0;
    };
    std::size_t part_size_;
    std::mutex mutex_;
    std::unordered_map<std::string, Stored> answers_;
};
inline constexpr std::size_t inline_answer_limit = 64 * 1024;
// The script that delivers one answer: the answer itself when small, else a ticket into the store.
std::string answer_delivery_script(AnswerStore& store, std::string_view call_id_json, bool ok, std::string value_json);
// Serves the store's parts to the page's "korvaneAnswer" channel, "<ticket>/<part>" each.
void attach_answer_channel(WebKitUserContentManager* manager, std::shared_ptr<AnswerStore> answers);
inline constexpr const char* answer_handler_name = "korvaneAnswer";

// The page API injected at document start; `token` authenticates its messages.
std::string page_script(std::string_view token);
// page_script.js as the build compiled it in, its token placeholder `__TOKEN__` still in place.
std::string_view page_script_source();
inline constexpr const char* message_handler_name = "korvane";

// Serves the embedded assets on korvane://localhost/ and registers the scheme as secure and CORS-enabled.
void register_asset_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> assets);
inline constexpr std::string_view content_security_policy =
    "default-src 'self' korvane:; img-src 'self' data: korvane:; font-src 'self' data: korvane:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' korvane:; object-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'";

// A call message from the page, read without recursion. Arguments nested past max_call_nesting and lone
// UTF-16 surrogate escapes are refusals: the rest of the message is still read so the call can be answered.
struct CallMessage {
    nlohmann::json message;              // discarded when the text is no call message at all
    std::optional<std::string> refusal;  // why the call is refused, when it is
};
CallMessage read_call_message(std::string_view text);
// The JSON text with each lone surrogate escape replaced by the escape of U+FFFD; nothing when it holds none.
std::optional<std::string> without_lone_surrogates(std::string_view text);

// Connects the page's calls to the plugin services and the command handler.
struct BridgeSettings {
    const ApplicationContext* context;
    InvokeHandler handler;
    GtkWindow* window;
    std::shared_ptr<PageChannel> channel;
    std::shared_ptr<AnswerStore> answers;
    std::string token;
    std::optional<std::string> dialog_answer;  // automation only: the answer every dialog gives
};
void attach_ipc_bridge(WebKitUserContentManager* manager, BridgeSettings settings);

// Native open and save dialogs; `options` as the page passes them.
void show_open_dialog(GtkWindow* parent, const nlohmann::json& options, Responder responder);
void show_save_dialog(GtkWindow* parent, const nlohmann::json& options, Responder responder);

// Hands an address that passes the open rule to the system's default handler.
std::expected<void, std::string> open_with_default_handler(std::string_view target);

// Reports files dragged onto the view to the page.
// The window becomes the drop target in place of the view, which would otherwise open dropped files.
void attach_drag_and_drop(GtkWidget* window, WebKitWebView* view, std::shared_ptr<PageChannel> channel);

// Lets WebKitWebDriver sessions drive the view.
void attach_automation(WebKitWebContext* context, WebKitWebView* view, const ApplicationContext& app);

// The way other threads bring window forward, for as long as it lives.
BringForward window_forwarder(GtkWindow* window);

// Refuses every navigation outside our origin; new-window requests go to the open rule.
void attach_navigation_policy(WebKitWebView* view);

}  // namespace korvane::shell
