#pragma once
// Start-up: the database, the five shared state objects, the dispatcher, the configuration thread and the
// window's event loop; and the setup step that starts the background work once the window exists.
#include <string>

#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "shell/events.h"
#include "commands/state.h"

namespace korvane {

inline constexpr int startup_failure_status = 101;

struct StartOptions {
    bool automation = false;
};

// Runs the program until the window closes; answers the process exit status.
int run(const StartOptions& options);

// The setup step: runs once on the GTK thread before the first call is delivered. Never fails.
void setup_hook(const shell::AppHandle& app, SharedState& state, Dispatcher& dispatcher);

// Reads the light list of get_game_index now, for a reply that answers while the library is unchanged since.
PreparedReply game_index_while_unchanged(Database& db);

// Reads that list on a thread of its own and offers it as get_game_index's first reply; refused when the table
// holds no such command.
std::expected<void, std::string> read_game_index_ahead(Dispatcher& dispatcher, Database& db);

}  // namespace korvane
