#pragma once
// The application's icon, drawn by code: a flat indigo square with a white anti-aliased "K".
#include "shell/shell.h"

namespace korvane {

inline constexpr int default_icon_size = 32;

// RGBA pixels, rows top to bottom, every pixel opaque. The design is laid out on a 32-pixel grid and scaled.
shell::Icon draw_app_icon(int size = default_icon_size);

}  // namespace korvane
