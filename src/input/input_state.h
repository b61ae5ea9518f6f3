#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/guarded.h"

namespace korvane {

struct ConnectedController {
    std::string guid;
    std::string name;
    std::string controller_type;
};

inline void to_json(nlohmann::ordered_json& out, const ConnectedController& controller) {
    out = nlohmann::ordered_json{
        {"guid", controller.guid}, {"name", controller.name}, {"controller_type", controller.controller_type}};
}

// The gamepad thread's keep-running flag and the connected pads, both shared with that thread, and the thread
// itself: it is stopped and joined when the state goes, so it never outlives the logs and the window it uses.
struct InputState {
    InputState() = default;
    InputState(const InputState&) = delete;
    InputState& operator=(const InputState&) = delete;
    ~InputState() { keep_running->store(false); }

    std::shared_ptr<std::atomic<bool>> keep_running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<guarded<std::vector<ConnectedController>>> controllers =
        std::make_shared<guarded<std::vector<ConnectedController>>>();
    std::jthread gamepad_thread;  // joined before the members above go
};

}  // namespace korvane
