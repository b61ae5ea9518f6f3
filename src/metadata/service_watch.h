#pragma once
// How a run judges the answers of the service it asks: a service that keeps limiting the requests (429), keeps
// failing (5xx) or cannot be reached, or leaves too many requests of the run unanswered, ends the run, which
// leaves the games it could not finish for the next run and says why.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/http.h"

namespace korvane {

inline constexpr int limited_answers_before_stop = 4;      // in a row
inline constexpr int failures_before_stop = 3;             // not reached or server errors, in a row
inline constexpr int unanswered_requests_before_stop = 3;  // in the whole run

// How the service took one request.
enum class ServiceOutcome { answered, limited, no_answer, unreachable, server_error };

// How the client's result went: a time-out is no answer, any other failed transfer (a body cut short included)
// is no service reached, a 429 is a limited answer and a 5xx a server error.
ServiceOutcome outcome_of(const std::expected<http::Response, std::string>& response);
// A body that could not be read: a time-out is no answer, any other break a service no longer reached.
ServiceOutcome outcome_of_body_error(const std::string& body_error);

class ServiceWatch {
public:
    // Notes the outcome of one request; true once the run must stop asking.
    bool note(ServiceOutcome outcome);
    bool must_stop() const { return stopped_by_.has_value(); }
    // The outcome that ended the run, once it must stop.
    std::optional<ServiceOutcome> stopped_by() const { return stopped_by_; }

private:
    int limited_in_a_row_ = 0;
    int failed_in_a_row_ = 0;
    int unanswered_ = 0;
    std::optional<ServiceOutcome> stopped_by_;
};

// The games a run left for a later one, by what the service did; save_error, why the disk refused what the run
// had to write (the run stopped there, and the games after it are counted in no figure).
struct GamesLeft {
    std::uint32_t rate_limited = 0;
    std::uint32_t unanswered = 0;
    std::uint32_t unreachable = 0;
    std::uint32_t server_errors = 0;
    std::optional<std::string> save_error;

    // The figure of a failed outcome.
    std::uint32_t& of(ServiceOutcome outcome);
};
// Adds the figures and save_error to a summary's JSON object, in this order.
void add_games_left(nlohmann::ordered_json& out, const GamesLeft& left);

// Logs the line that ends a run the service stopped, with how many games are left, and adds the games after
// the one it stopped on to the figure of its outcome.
void end_stopped_run(std::string_view service, ServiceOutcome outcome, std::uint32_t left_after, GamesLeft& left);
// The line that ends a run the service stopped: what it did, how many games are left, and to try again later.
std::string stopped_run_text(std::string_view service, ServiceOutcome outcome, std::uint32_t left);
// Whether a database error is the disk's (full, read-only, failing): the run stops there.
bool is_disk_refusal(int sqlite_code);

}  // namespace korvane
