#pragma once
// The five shared state objects, created once at start-up and handed to the commands that declare them.
#include <memory>

#include "covers/cover_data_url_cache.h"
#include "library/database.h"
#include "input/input_state.h"
#include "launching/launch_state.h"
#include "scanning/scan_state.h"

namespace korvane {

struct SharedState {
    std::unique_ptr<Database> db;
    std::unique_ptr<ScanState> scan;
    std::unique_ptr<LaunchState> launch;
    std::unique_ptr<InputState> input;
    std::unique_ptr<CoverDataUrlCache> cache;
};

}  // namespace korvane
