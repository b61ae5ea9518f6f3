#pragma once

namespace korvane {

// The launch status and the tracked emulator process; the launcher gives it its fields.
struct LaunchState {};

}  // namespace korvane
