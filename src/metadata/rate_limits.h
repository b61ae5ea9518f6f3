#pragma once
// A service that keeps answering "too many requests" (429), or keeps not answering in time: a run stops asking
// after a few such outcomes in a row and leaves the games it could not finish for the next run.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr int limited_answers_before_stop = 4;
inline constexpr int unanswered_requests_before_stop = 3;

// One kind of failed outcome in a row; any other outcome starts the count again.
class FailuresInARow {
public:
    explicit FailuresInARow(int before_stop) : before_stop_(before_stop) {}
    // Notes one outcome; true once the run must stop asking.
    bool note(bool failed) {
        in_a_row_ = failed ? in_a_row_ + 1 : 0;
        return must_stop();
    }
    bool must_stop() const { return in_a_row_ >= before_stop_; }

private:
    int before_stop_;
    int in_a_row_ = 0;
};

// The service's limited answers in a row.
class LimitedAnswers : public FailuresInARow {
public:
    LimitedAnswers() : FailuresInARow(limited_answers_before_stop) {}
};

// The requests in a row the service did not answer in time.
class UnansweredRequests : public FailuresInARow {
public:
    UnansweredRequests() : FailuresInARow(unanswered_requests_before_stop) {}
};

// The line that ends a run the service limited: how many games are left, and to try again later.
std::string limited_run_text(std::string_view service, std::uint32_t left);
// The line that ends a run the service did not answer.
std::string unanswered_run_text(std::string_view service, std::uint32_t left);

}  // namespace korvane
