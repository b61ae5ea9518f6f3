#pragma once
// Lowers one log target to DEBUG for a test's lifetime, so its detail lines can be captured.
#include <string>

#include "support/log.h"

namespace korvane::test {

class DebugLevel {
public:
    explicit DebugLevel(std::string target) : target_(std::move(target)) {
        previous_ = log::target(target_)->level();
        log::target(target_)->set_level(spdlog::level::debug);
    }
    ~DebugLevel() { log::target(target_)->set_level(previous_); }
    DebugLevel(const DebugLevel&) = delete;
    DebugLevel& operator=(const DebugLevel&) = delete;

private:
    std::string target_;
    spdlog::level::level_enum previous_;
};

}  // namespace korvane::test
