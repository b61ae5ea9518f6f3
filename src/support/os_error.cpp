/*
 * Words a system error number through strerror, as in "No such file or directory (os error 2)";
 * codes of other categories keep their own message.
 */
#include "support/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace korvane {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

}  // namespace korvane
