#pragma once
// The desktop web-view shell: one GTK window with a WebKit view showing the embedded page,
// a bridge that carries named calls from the page to the back end and answers and events back.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/events.h"

namespace korvane::shell {

struct EmbeddedAsset {
    std::string_view path;                  // "/index.html", "/assets/index-xxxx.js"
    std::span<const unsigned char> brotli;  // stored compressed
};

struct WindowSettings {
    std::string label = "main";
    std::string title = "Korvane";
    int width = 1280;
    int height = 720;
    int min_width = 1024;
    int min_height = 600;
    bool centered = true;
    bool file_drop = true;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom
};

struct ApplicationContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    // The web view's own storage and cache; GLib's user folders + identifier when empty.
    std::string web_data_folder;
    std::string web_cache_folder;
    WindowSettings window;
    std::span<const EmbeddedAsset> assets;
    Icon default_icon;
    std::vector<std::string> grants;  // "plugin:dialog|open", ... allowed for window "main"
};

// Answers one call exactly once, from any thread. Values are JSON texts.
class Responder {
public:
    using Answer = std::function<void(bool ok, std::string json)>;
    Responder() = default;
    explicit Responder(Answer answer) : answer_(std::make_shared<Answer>(std::move(answer))) {}
    void resolve(std::string json) const { finish(true, std::move(json)); }
    void reject(std::string json) const { finish(false, std::move(json)); }

private:
    void finish(bool ok, std::string json) const {
        if (answer_ && *answer_) {
            auto answer = std::move(*answer_);
            *answer_ = nullptr;
            answer(ok, std::move(json));
        }
    }
    std::shared_ptr<Answer> answer_;
};

// Deepest nesting of arrays and objects accepted in a call's arguments (the arguments object is level 1).
inline constexpr int max_call_nesting = 128;

// One call from the page: a command name, its argument payload and the responder.
struct Call {
    std::string command;
    nlohmann::json args;         // normally an object
    bool bytes_payload = false;  // a raw-bytes payload (never sent by our page script)
    Responder responder;
};

// Answers false when it does not know the command; the shell then rejects "Command {} not found".
using InvokeHandler = std::function<bool(Call&&)>;
using SetupHook = std::function<void(AppHandle)>;
// Brings the window forward from any thread; true once it has come forward, false when the window is gone or its
// thread did not take the request in time.
using BringForward = std::function<bool()>;

struct RunOptions {
    bool automation = false;  // let WebKitWebDriver drive the window
    // Runs on the GTK thread once the display is open, before the window is made (the program finishes there
    // what it started beside the toolkit's start); its error stops start-up with that text.
    std::function<std::expected<void, std::string>()> before_window;
    // Given, once the window exists, the way to bring it forward (for other starts' requests).
    std::function<void(BringForward)> window_made;
};

// Asset lookup: drop one trailing "/", exact path, path + ".html", path + "/index.html", "/index.html".
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);
std::string mime_type_for(std::string_view path);
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

// The open rule: mailto:, tel:, http:// or https:// followed by a word character and one more character (after
// tel:, an optional "+" first).
bool may_open(std::string_view target);
bool is_granted(const ApplicationContext& context, std::string_view plugin_command, std::string_view window_label);

// Shows text in a message window of its own with an OK button, until it is closed: for a start that opens no
// window of the program's. Fails when there is no display.
std::expected<void, std::string> show_lone_message(const std::string& title, const std::string& text);

// Opens the display, creates the window and starts loading the page, then runs the setup hook and the GTK main
// loop until the window closes; the setup hook has run before the first call is delivered. Fails (with the
// shell's error text) when there is no display, the window cannot be built or `before_window` fails.
std::expected<void, std::string> run_application(const ApplicationContext& context, InvokeHandler handler,
                                                 SetupHook setup, RunOptions options);

}  // namespace korvane::shell
