#pragma once
#include <span>

#include "shell/shell.h"

namespace korvane::shell {

// The embedded ui/dist files (generated at build time).
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace korvane::shell
