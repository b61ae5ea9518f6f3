#include "metadata/rate_limits.h"

#include <fmt/format.h>

namespace korvane {

std::string limited_run_text(std::string_view service, std::uint32_t left) {
    return fmt::format("{} limite les requêtes : {} {} à traiter, réessayez plus tard", service, left,
                       left > 1 ? "jeux restent" : "jeu reste");
}

}  // namespace korvane
