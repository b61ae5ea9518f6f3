#include "scanning/roms_folder.h"

#include <nlohmann/json.hpp>

namespace korvane {

std::vector<std::string> roms_folders(std::string_view stored) {
    if (stored.empty()) return {};
    const auto parsed = nlohmann::json::parse(stored, nullptr, false);
    if (!parsed.is_array()) return {std::string(stored)};
    std::vector<std::string> folders;
    for (const auto& element : parsed) {
        if (element.is_string()) folders.push_back(element.get<std::string>());
    }
    return folders;
}

}  // namespace korvane
