// Placeholder until the application configuration lands.
#include "app_config.h"

namespace korvane {

shell::ApplicationContext build_generated_context() { return {}; }

}  // namespace korvane
