// The plugin commands the page may call, from the compiled-in grants.
#include <algorithm>

#include "shell/shell.h"

namespace korvane::shell {

bool is_granted(const ApplicationContext& context, std::string_view plugin_command, std::string_view window_label) {
    return window_label == context.window.label &&
           std::ranges::find(context.grants, plugin_command) != context.grants.end();
}

}  // namespace korvane::shell
