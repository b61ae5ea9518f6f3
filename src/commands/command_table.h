#pragma once
// The one table of every command the page can call, grouped by area.
#include <vector>

#include "commands/commands.h"

namespace korvane {

// Every command, settings first and maintenance last.
std::vector<Command> command_table();

}  // namespace korvane
