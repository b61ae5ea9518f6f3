/*
 * Turns SDL controller events into navigation events and maintains the list of connected pads. A
 * loop on one thread owns the open pads: in each pass it drains SDL's queue, feeds buttons and
 * left-stick moves to GamepadNavigation, asks it for a due repeat and emits what comes back.
 * GamepadNavigation makes no SDL calls and receives the time as an argument. The keep-running flag
 * and the guarded list are shared with the InputState that starts the thread. SDL must be
 * initialised before the loop is built, and pads are closed before its subsystem is shut down.
 */
#include "input/input.h"

#include <array>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include "events/event_table.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

constexpr auto first_repeat_delay = 400ms;
constexpr auto repeat_interval = 150ms;
// The comparison is strict: a raw reading of 16384 is exactly 0.5 and still counts as centred,
// while 16385 is a push.
constexpr float stick_threshold = 0.5f;
// Maps SDL's range of -32768 to 32767 onto -1.0 to just under 1.0, since 32767 / 32768 is about
// 0.99997.
constexpr float axis_scale = 32768.0f;

struct ButtonAction {
    std::string_view button;
    std::string_view action;
};

// Buttons left out, such as "Select" and "Mode", cause no action. The thumb buttons are missing on
// purpose of the lookup: press() handles them before it searches here.
constexpr std::array<ButtonAction, 11> button_table{{
    {"South", "action_confirm"},
    {"East", "action_back"},
    {"North", "action_favorite"},
    {"West", "action_secondary"},
    {"LeftTrigger", "filter_prev"},
    {"RightTrigger", "filter_next"},
    {"Start", "action_menu"},
    {"DPadUp", "navigation_up"},
    {"DPadDown", "navigation_down"},
    {"DPadLeft", "navigation_left"},
    {"DPadRight", "navigation_right"},
}};

std::optional<std::string_view> action_of(std::string_view button) {
    for (const auto& entry : button_table) {
        if (entry.button == button) return entry.action;
    }
    return std::nullopt;
}

// Expects upwards as positive, so the caller must flip SDL's vertical sign first. The results are
// views of literals and stay valid when stored as the held direction.
std::optional<std::string_view> direction_of(LeftStickAxis axis, float value) {
    const bool positive = value > stick_threshold;
    const bool negative = value < -stick_threshold;
    if (axis == LeftStickAxis::Horizontal) {
        if (negative) return "navigation_left";
        if (positive) return "navigation_right";
    } else {
        if (positive) return "navigation_up";
        if (negative) return "navigation_down";
    }
    return std::nullopt;
}

struct TypeWords {
    // Groups with fewer than six words are padded with empty views. The search has to skip those,
    // because an empty word is found in every name.
    std::array<std::string_view, 6> words;
    std::string_view type;
};

// Words must be lower case, as the name is lowered before the search. Group order settles names
// that match twice: "Xbox Wireless Controller" also contains "wireless controller", but the xbox
// group is tried first.
constexpr std::array<TypeWords, 4> type_words{{
    {{"xbox", "xinput", "x-box"}, "xbox"},
    {{"dualshock", "playstation", "ps4", "ps5", "dualsense", "wireless controller"}, "playstation"},
    {{"8bitdo"}, "8bitdo"},
    {{"switch", "pro controller", "joy-con"}, "switch"},
}};

// Names of the SDL game-controller buttons, by position on the pad.
std::string_view button_name(Uint8 button) {
    // The shoulder buttons get the trigger names. SDL reports the analog triggers as axes, so they
    // do not pass through here.
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: return "South";
        case SDL_CONTROLLER_BUTTON_B: return "East";
        case SDL_CONTROLLER_BUTTON_Y: return "North";
        case SDL_CONTROLLER_BUTTON_X: return "West";
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return "LeftTrigger";
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return "RightTrigger";
        case SDL_CONTROLLER_BUTTON_START: return "Start";
        case SDL_CONTROLLER_BUTTON_BACK: return "Select";
        case SDL_CONTROLLER_BUTTON_GUIDE: return "Mode";
        case SDL_CONTROLLER_BUTTON_LEFTSTICK: return "LeftThumb";
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return "RightThumb";
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return "DPadUp";
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return "DPadDown";
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return "DPadLeft";
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return "DPadRight";
        default: return "Unknown";
    }
}

const auto& input_log() { return log::logger(log::Target::Input); }

std::expected<void, std::string> init_sdl_gamepads() {
    // SDL must not take over SIGINT/SIGTERM from the window; face buttons are named by position.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Both hints are set before the subsystem starts, so they already apply to the first pad
    // opened.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return std::unexpected(std::string(SDL_GetError()));
    return {};
}

// Lets the handle close its pad, so erasing a map entry is enough to release the device.
struct ControllerCloser {
    void operator()(SDL_GameController* controller) const { SDL_GameControllerClose(controller); }
};
using ControllerHandle = std::unique_ptr<SDL_GameController, ControllerCloser>;

struct OpenPad {
    ControllerHandle handle;
    // Kept so the disconnect log can still name a pad whose device is gone.
    std::string name;
};

using ControllerList = guarded<std::vector<ConnectedController>>;

// Owns the open pads and the duty to quit the controller subsystem, so one loop belongs to one
// successful initialisation. Its methods run on the gamepad thread without locking anything but
// the shared list.
class GamepadLoop {
public:
    GamepadLoop(shell::AppHandle app, std::shared_ptr<ControllerList> controllers, GamepadOptions options)
        : app_(std::move(app)),
          controllers_(std::move(controllers)),
          options_(std::move(options)),
          navigation_(options_.now()) {}
    GamepadLoop(const GamepadLoop&) = delete;
    GamepadLoop& operator=(const GamepadLoop&) = delete;
    ~GamepadLoop() {
        // Closed explicitly because members are destroyed after this body, which would be after
        // the subsystem has gone.
        pads_.clear();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    void list_present_pads() {
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            // Joysticks for which SDL has no controller mapping are skipped, since their buttons
            // could not be named.
            if (!SDL_IsGameController(index)) continue;
            auto opened = open_pad(index);
            if (!opened) continue;
            const std::string type = controller_type_for(opened->second);
            input_log()->info("Manette détectée : {} ({})", opened->second, type);
            add_to_list(ConnectedController{gamepad_guid(opened->first), opened->second, type});
        }
    }

    // The flag is read once per pass, so a stop request takes effect after the current pass and
    // its sleep.
    void run(const std::atomic<bool>& keep_running) {
        while (keep_running.load()) {
            SDL_Event event;
            while (SDL_PollEvent(&event) != 0) handle(event);
            // Runs after the queue is drained: a stick that was centred in this pass has already
            // cleared the held direction, so no late repeat goes out.
            if (auto repeat = navigation_.repeat_due(options_.now())) send_input(*repeat);
            if (options_.after_pass) options_.after_pass();
            std::this_thread::sleep_for(options_.pass_interval);
        }
        input_log()->info("Polling manettes arrêté");
    }

private:
    // Opens the pad at a device index; nothing when it cannot be opened or is already open.
    std::optional<std::pair<SDL_JoystickID, std::string>> open_pad(int index) {
        ControllerHandle handle(SDL_GameControllerOpen(index));
        if (!handle) return std::nullopt;
        // A device index shifts as pads come and go, while the instance id stays the same for as
        // long as the pad is connected, so the id is the map key.
        const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(handle.get()));
        // SDL counts how often a device is opened, so closing this second handle on return leaves
        // the stored one usable.
        if (pads_.contains(id)) return std::nullopt;
        // SDL may have no name for a pad and return null, which must not reach a string
        // constructor.
        const char* name = SDL_GameControllerName(handle.get());
        std::string text = to_utf8_lossy(name ? name : "");
        pads_.emplace(id, OpenPad{std::move(handle), text});
        return std::pair{id, std::move(text)};
    }

    void handle(const SDL_Event& event) {
        switch (event.type) {
            // `which` changes its meaning with the event: a device index when a pad is added, an
            // instance id when one is removed.
            case SDL_CONTROLLERDEVICEADDED: return connected(event.cdevice.which);
            case SDL_CONTROLLERDEVICEREMOVED: return disconnected(event.cdevice.which);
            case SDL_CONTROLLERBUTTONDOWN:
                for (const auto& input : navigation_.press(button_name(event.cbutton.button))) send_input(input);
                return;
            case SDL_CONTROLLERBUTTONUP: return navigation_.release(button_name(event.cbutton.button));
            case SDL_CONTROLLERAXISMOTION: return axis_moved(event.caxis.axis, event.caxis.value);
            default: return;
        }
    }

    void connected(int device_index) {
        auto opened = open_pad(device_index);
        if (!opened) return;  // the pads listed at start are announced again by the library
        const std::string type = controller_type_for(opened->second);
        input_log()->info("Manette connectée : {} ({})", opened->second, type);
        add_to_list(ConnectedController{gamepad_guid(opened->first), opened->second, type});
    }

    // The guid is derived from the id alone, so the list is cleaned and the event sent even when
    // the pad is not in the map.
    void disconnected(SDL_JoystickID id) {
        std::string name;
        if (auto found = pads_.find(id); found != pads_.end()) {
            // The name is copied out first, because erasing the entry destroys it and closes the
            // pad.
            name = found->second.name;
            pads_.erase(found);
        }
        const std::string guid = gamepad_guid(id);
        input_log()->info("Manette déconnectée : {}", name);
        // The lock lasts for this statement only and is free again before the event is sent. If it
        // cannot be taken the list stays as it is, but the event still goes out.
        if (auto list = controllers_->lock()) std::erase_if(**list, [&](const auto& pad) { return pad.guid == guid; });
        send(Event::ControllerDisconnected, nlohmann::ordered_json{{"guid", guid}});
    }

    void add_to_list(const ConnectedController& pad) {
        if (auto list = controllers_->lock()) {
            // Removing an entry with the same guid before adding keeps each guid in the list once.
            std::erase_if(**list, [&](const auto& entry) { return entry.guid == pad.guid; });
            (*list)->push_back(pad);
        }
        send(Event::ControllerConnected, nlohmann::ordered_json(pad));
    }

    // Axes other than the left stick's leave `input` empty and send nothing. A stick pushed fully
    // up arrives as -32768, becomes -1.0 and is negated to 1.0, which gives "navigation_up".
    void axis_moved(Uint8 axis, Sint16 raw) {
        const float value = static_cast<float>(raw) / axis_scale;
        std::optional<ControllerInput> input;
        if (axis == SDL_CONTROLLER_AXIS_LEFTX) {
            input = navigation_.left_stick_moved(LeftStickAxis::Horizontal, value, options_.now());
        } else if (axis == SDL_CONTROLLER_AXIS_LEFTY) {
            // SDL's vertical axis grows downwards.
            input = navigation_.left_stick_moved(LeftStickAxis::Vertical, -value, options_.now());
        }
        if (input) send_input(*input);
    }

    void send_input(const ControllerInput& input) { send(Event::ControllerInput, nlohmann::ordered_json(input)); }

    void send(Event event, const nlohmann::ordered_json& payload) {
        try {
            emit_event(app_, event, payload);
        } catch (const std::exception&) {
            // An event the interface cannot take is dropped; input keeps flowing.
        }
    }

    shell::AppHandle app_;
    std::shared_ptr<ControllerList> controllers_;
    // Must stay declared before `navigation_`: members are initialised in declaration order, and
    // the navigation takes its start time from these options.
    GamepadOptions options_;
    GamepadNavigation navigation_;
    std::map<SDL_JoystickID, OpenPad> pads_;
};

}  // namespace

std::string gamepad_guid(std::int64_t device_number) { return fmt::format("GamepadId({})", device_number); }

std::string controller_type_for(std::string_view name) {
    const std::string lowered = lowercase_text(name);
    for (const auto& group : type_words) {
        for (std::string_view word : group.words) {
            if (!word.empty() && lowered.find(word) != std::string::npos) return std::string(group.type);
        }
    }
    return "generic";
}

// Widening the float directly would show its rounding: 0.6f would be written as
// 0.6000000238418579, while the detour through the text "0.6" yields 0.6.
void to_json(nlohmann::ordered_json& out, const ControllerInput& input) {
    // The shortest text of the 32-bit value, read back as the double the JSON writer prints the same way.
    const double value = std::strtod(fmt::format("{}", input.value).c_str(), nullptr);
    out = nlohmann::ordered_json{{"action", input.action}, {"button", input.button}, {"value", value}};
}

bool operator==(const ControllerInput& left, const ControllerInput& right) {
    return left.action == right.action && left.button == right.button && left.value == right.value;
}

std::vector<ControllerInput> GamepadNavigation::press(std::string_view button) {
    std::vector<ControllerInput> sent;
    // The first thumb button only sets its flag. The second sends the combination, which clears
    // both flags, so one chord gives one event and the next needs both buttons pressed anew.
    if (button == "LeftThumb" || button == "RightThumb") {
        const bool left = button == "LeftThumb";
        if (left ? right_thumb_held_ : left_thumb_held_) {
            sent.push_back(combination());
        } else {
            (left ? left_thumb_held_ : right_thumb_held_) = true;
        }
        return sent;
    }
    if (left_thumb_held_ && right_thumb_held_) sent.push_back(combination());
    if (auto action = action_of(button)) sent.push_back({std::string(*action), std::string(button), 1.0f});
    return sent;
}

// Only the thumb buttons have state to clear; the other buttons act on the press alone and do not
// repeat while held.
void GamepadNavigation::release(std::string_view button) {
    if (button == "LeftThumb") left_thumb_held_ = false;
    if (button == "RightThumb") right_thumb_held_ = false;
}

std::optional<ControllerInput> GamepadNavigation::left_stick_moved(LeftStickAxis axis, float value, Instant now) {
    const auto direction = direction_of(axis, value);
    if (!direction) {
        // Forgetting the direction lets the next push, even in the same direction, go out at once.
        held_direction_.reset();
        repeating_ = false;
        return std::nullopt;
    }
    // A new direction skips the wait and restarts the long delay: right at 0 ms then up at 100 ms
    // sends both immediately, and the next "up" is due at 500 ms.
    if (held_direction_ != direction) {
        repeating_ = false;
        return stick_event(*direction, value, now);
    }
    // A held stick can produce a stream of small motion events; those in the same direction are
    // dropped until a repeat is due.
    if (!repeat_is_due(now)) return std::nullopt;
    repeating_ = true;
    return stick_event(*direction, value, now);
}

// Covers a stick held still, which produces no motion events. It shares the emission time with
// left_stick_moved, so a repeat sent there is not sent again in the same pass. The strength of the
// last reading is not stored, so the value is 1.0.
std::optional<ControllerInput> GamepadNavigation::repeat_due(Instant now) {
    if (!held_direction_) {
        repeating_ = false;
        return std::nullopt;
    }
    if (!repeat_is_due(now)) return std::nullopt;
    repeating_ = true;
    return stick_event(*held_direction_, 1.0f, now);
}

ControllerInput GamepadNavigation::combination() {
    left_thumb_held_ = false;
    right_thumb_held_ = false;
    return {"overlay_toggle", "L3+R3", 1.0f};
}

// Measured from the last emission, whichever method sent it. After an event at 0 ms the answer is
// no at 399 and yes at 400; with `repeating_` then set, the next is due at 550.
bool GamepadNavigation::repeat_is_due(Instant now) const {
    const auto elapsed = now - last_stick_emission_;
    return elapsed >= (repeating_ ? std::chrono::nanoseconds(repeat_interval) : first_repeat_delay);
}

// Every stick event is built here, so the held direction and the timer are always updated
// together. `direction` is stored as a view and must refer to text that outlives this object.
ControllerInput GamepadNavigation::stick_event(std::string_view direction, float value, Instant now) {
    held_direction_ = direction;
    last_stick_emission_ = now;
    return {std::string(direction), "Stick_" + std::string(direction), value};
}

void run_gamepad_thread(shell::AppHandle app, std::shared_ptr<std::atomic<bool>> keep_running,
                        std::shared_ptr<guarded<std::vector<ConnectedController>>> controllers,
                        GamepadOptions options) {
    // SDL keeps per-thread data (its error text) that only this call frees.
    struct ThreadDataRelease {
        // Declared before the loop and so destroyed after it, once the loop's destructor has made
        // its last SDL calls. It also runs when initialisation fails.
        ~ThreadDataRelease() { SDL_TLSCleanup(); }
    } release_thread_data;
    // A supplied initialiser replaces the default entirely, hints included, while the loop's
    // destructor still quits the SDL subsystem.
    auto initialised = options.init_library ? options.init_library() : init_sdl_gamepads();
    if (!initialised) {
        input_log()->error("Erreur initialisation SDL2 : {}", initialised.error());
        return;
    }
    input_log()->info("Système d'input initialisé — polling manettes actif");
    GamepadLoop loop(std::move(app), std::move(controllers), std::move(options));
    // Runs before polling so that pads already plugged in are listed without waiting for their
    // events.
    loop.list_present_pads();
    loop.run(*keep_running);
}

void start_gamepad_thread(const shell::AppHandle& app, InputState& state) {
    // A thread that has already returned, for instance after a failed initialisation, stays
    // joinable until joined, so a second call does not start another.
    if (state.gamepad_thread.joinable()) return;  // one gamepad thread per state
    state.gamepad_thread =
        std::jthread(run_gamepad_thread, app, state.keep_running, state.controllers, GamepadOptions{});
}

std::vector<ConnectedController> connected_controllers(const InputState& state) {
    // The caller gets a copy made under the lock, which later connections do not change.
    auto list = state.controllers->lock();
    return list ? **list : std::vector<ConnectedController>{};
}

}  // namespace korvane
