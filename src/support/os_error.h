#pragma once
#include <string>
#include <system_error>

namespace korvane {

// "{system message} (os error {code})".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace korvane
