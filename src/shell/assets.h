#pragma once
// The embedded web interface: a constant table generated at build time from ui/dist.
#include <span>

#include "shell/shell.h"

namespace korvane::shell {

// Defined in the generated embedded_assets.cpp (library korvane_assets).
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace korvane::shell
