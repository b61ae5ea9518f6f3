/*
 * Serialises a session that has not ended and compares the whole text, so a moved or renamed key
 * or a dropped null is noticed.
 */
#include <gtest/gtest.h>

#include "library/sessions.h"
#include "support/json.h"

namespace korvane {
namespace {

TEST(SessionRecords, KeyOrderAndNullsOfOpenSessions) {
    Session open{7, 3, "2026-01-01T10:00:00+00:00", std::nullopt, 0, std::nullopt};
    EXPECT_EQ(json::dump(nlohmann::ordered_json(open)),
              R"({"id":7,"game_id":3,"started_at":"2026-01-01T10:00:00+00:00","ended_at":null,"duration":0,)"
              R"("core_used":null})");
}

}  // namespace
}  // namespace korvane
