#pragma once
// The compiled-in application configuration handed to the shell at start-up.
#include <string_view>

#include "shell/shell.h"

namespace korvane {

// The text of korvane.conf.json, compiled in by the build.
std::string_view app_config_text();

// Identity, the window "main", the plugin grants, the embedded assets and the default window icon.
shell::ApplicationContext build_generated_context();

}  // namespace korvane
