/*
 * Turns the result of a request into an outcome, counts the outcomes that go badly until a run has
 * to stop, and writes the French line that says why. A caller passes each outcome to the watch,
 * which keeps the first reason to stop. It then adds the games it could not finish to the figure
 * for that reason, and the closing log line is built from that same figure.
 */
#include "metadata/service_watch.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "support/json.h"
#include "support/log.h"

namespace korvane {
namespace {

const auto& metadata_log() {
    static const auto logger = log::target("korvane_lib::metadata");
    return logger;
}

// French takes the singular for 0 and 1, so the plural starts at 2.
std::string games_left_text(std::uint32_t left) {
    return fmt::format("{} {} à traiter, réessayez plus tard", left, left > 1 ? "jeux restent" : "jeu reste");
}

std::string_view what_the_service_did(ServiceOutcome outcome) {
    switch (outcome) {
        case ServiceOutcome::limited: return "limite les requêtes";
        case ServiceOutcome::no_answer: return "ne répond pas";
        case ServiceOutcome::unreachable: return "est injoignable";
        case ServiceOutcome::server_error: return "est en panne";
        case ServiceOutcome::answered: break;
    }
    return "a répondu";
}

}  // namespace

ServiceOutcome outcome_of(const std::expected<http::Response, std::string>& response) {
    if (!response) return outcome_of_body_error(response.error());
    // The status is judged before the body: a 503 whose body was also cut short counts as a server
    // error, not as a service that could not be reached.
    if (response->status == 429) return ServiceOutcome::limited;
    if (response->status >= 500 && response->status <= 599) return ServiceOutcome::server_error;
    if (response->body_error) return outcome_of_body_error(*response->body_error);
    return ServiceOutcome::answered;
}

ServiceOutcome outcome_of_body_error(const std::string& body_error) {
    return http::is_time_out(body_error) ? ServiceOutcome::no_answer : ServiceOutcome::unreachable;
}

bool ServiceWatch::note(ServiceOutcome outcome) {
    const bool failed = outcome == ServiceOutcome::unreachable || outcome == ServiceOutcome::server_error;
    // An outcome of another kind ends a series, while time-outs add up over the run. Unreachable
    // and server errors share one series: unreachable, 503, unreachable makes 3 and stops the run,
    // but a time-out in between starts it again from 0.
    limited_in_a_row_ = outcome == ServiceOutcome::limited ? limited_in_a_row_ + 1 : 0;
    failed_in_a_row_ = failed ? failed_in_a_row_ + 1 : 0;
    if (outcome == ServiceOutcome::no_answer) ++unanswered_;
    // The first cause is kept and never cleared, so later calls go on returning true, even after a
    // good answer.
    if (!stopped_by_ && (limited_in_a_row_ >= limited_answers_before_stop || failed_in_a_row_ >= failures_before_stop ||
                         unanswered_ >= unanswered_requests_before_stop)) {
        stopped_by_ = outcome;
    }
    return must_stop();
}

std::uint32_t& GamesLeft::of(ServiceOutcome outcome) {
    switch (outcome) {
        case ServiceOutcome::limited: return rate_limited;
        case ServiceOutcome::no_answer: return unanswered;
        case ServiceOutcome::unreachable: return unreachable;
        case ServiceOutcome::server_error:
        case ServiceOutcome::answered: break;
    }
    return server_errors;
}

void add_games_left(nlohmann::ordered_json& out, const GamesLeft& left) {
    out["rate_limited"] = left.rate_limited;
    out["unanswered"] = left.unanswered;
    out["unreachable"] = left.unreachable;
    out["server_errors"] = left.server_errors;
    out["save_error"] = left.save_error;
}

void end_stopped_run(std::string_view service, ServiceOutcome outcome, std::uint32_t left_after, GamesLeft& left) {
    // A reference into the caller's figures: with 1 game already counted and 6 after it, both the
    // summary and the log line say 7.
    std::uint32_t& figure = left.of(outcome);
    figure += left_after;
    metadata_log()->warn("{}", stopped_run_text(service, outcome, figure));
}

std::string stopped_run_text(std::string_view service, ServiceOutcome outcome, std::uint32_t left) {
    return fmt::format("{} {} : {}", service, what_the_service_did(outcome), games_left_text(left));
}

bool is_disk_refusal(int sqlite_code) {
    // SQLite keeps the primary code in the low byte of an extended one: 778 (a failed write) &
    // 0xFF gives 10, SQLITE_IOERR.
    const int primary = sqlite_code & 0xFF;
    return primary == SQLITE_FULL || primary == SQLITE_READONLY || primary == SQLITE_IOERR;
}

}  // namespace korvane
