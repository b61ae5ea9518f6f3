#pragma once
#include "shell/shell.h"

namespace korvane {

// The compiled-in application context: identity, window "main", grants, embedded assets, default icon.
shell::ApplicationContext build_generated_context();

}  // namespace korvane
