#pragma once
// Telling a start that failed from a play: an emulator that ends with an error within the start window never ran
// the game, and its own reason says why.
#include <optional>
#include <string>

#include "launching/launch_state.h"

namespace korvane {

// Why the ended child failed to start the game ("[ERROR] [Content]: Failed to load content", its last line on
// its error output, or its exit status); none when it ran the game (it ended well, or after the window).
std::optional<std::string> failed_start_reason(const platform::ChildProcess& child, const PlayStart& started,
                                               const LaunchEnvironment& environment);

}  // namespace korvane
