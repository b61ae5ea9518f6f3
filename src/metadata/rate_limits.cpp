/*
 * Builds the French lines that close a run cut short; both share one tail, which reads "1 jeu
 * reste" up to one game and "2 jeux restent" from two.
 */
#include "metadata/rate_limits.h"

#include <fmt/format.h>

namespace korvane {
namespace {

std::string games_left_text(std::uint32_t left) {
    return fmt::format("{} {} à traiter, réessayez plus tard", left, left > 1 ? "jeux restent" : "jeu reste");
}

}  // namespace

std::string limited_run_text(std::string_view service, std::uint32_t left) {
    return fmt::format("{} limite les requêtes : {}", service, games_left_text(left));
}

std::string unanswered_run_text(std::string_view service, std::uint32_t left) {
    return fmt::format("{} ne répond pas : {}", service, games_left_text(left));
}

}  // namespace korvane
