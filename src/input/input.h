#pragma once
// The gamepad thread: reads every game controller through SDL2, keeps the shared list of connected pads and
// turns button presses and left-stick moves into "controller_input" navigation events.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "input/input_state.h"
#include "shell/events.h"

namespace korvane {

// "GamepadId(N)" for the library's device number N.
std::string gamepad_guid(std::int64_t device_number);
// "xbox", "playstation", "8bitdo", "switch" or "generic", from words in the name (any letter case).
std::string controller_type_for(std::string_view name);

// Payload of "controller_input". The value goes out as the shortest text of the 32-bit number (1.0 for one).
struct ControllerInput {
    std::string action;
    std::string button;
    float value = 1.0f;
};
void to_json(nlohmann::ordered_json& out, const ControllerInput& input);
bool operator==(const ControllerInput& left, const ControllerInput& right);

enum class LeftStickAxis { Horizontal, Vertical };

// The navigation state shared by all pads: the stick buttons held for the L3+R3 combination, and the held
// left-stick direction with its repeat timing (first event at once, a repeat after 400 ms, then every 150 ms).
class GamepadNavigation {
public:
    using Instant = std::chrono::steady_clock::time_point;

    explicit GamepadNavigation(Instant start) : last_stick_emission_(start) {}

    // Button names are the table's: "South", "LeftThumb", "DPadUp", ...
    std::vector<ControllerInput> press(std::string_view button);
    void release(std::string_view button);
    // value: -1 to 1, positive to the right and upwards.
    std::optional<ControllerInput> left_stick_moved(LeftStickAxis axis, float value, Instant now);
    // Once per pass, after the pass's events.
    std::optional<ControllerInput> repeat_due(Instant now);

private:
    ControllerInput combination();
    bool repeat_is_due(Instant now) const;
    ControllerInput stick_event(std::string_view direction, float value, Instant now);

    bool left_thumb_held_ = false;
    bool right_thumb_held_ = false;
    std::optional<std::string_view> held_direction_;
    bool repeating_ = false;
    Instant last_stick_emission_;
};

struct GamepadOptions {
    std::chrono::nanoseconds pass_interval = std::chrono::milliseconds(16);
    std::function<GamepadNavigation::Instant()> now = [] { return std::chrono::steady_clock::now(); };
    // Initialises the gamepad library; the error is the library's text.
    std::function<std::expected<void, std::string>()> init_library;
    // Called at the end of every polling pass, before the sleep.
    std::function<void()> after_pass;
};

// The gamepad thread's body: runs until the keep-running flag is false, or returns at once when the library
// cannot be initialised.
void run_gamepad_thread(shell::AppHandle app, std::shared_ptr<std::atomic<bool>> keep_running,
                        std::shared_ptr<guarded<std::vector<ConnectedController>>> controllers,
                        GamepadOptions options = {});

// Starts the state's gamepad thread over its flag and list and returns at once; the state stops and joins it.
void start_gamepad_thread(const shell::AppHandle& app, InputState& state);
// The pads connected now; none while the list's lock is poisoned.
std::vector<ConnectedController> connected_controllers(const InputState& state);

}  // namespace korvane
