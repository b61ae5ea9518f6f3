#pragma once
// Base64 (RFC 4648 standard alphabet, padded, no line breaks).
#include <string>
#include <string_view>

namespace korvane {

std::string base64_encode(std::string_view bytes);

}  // namespace korvane
