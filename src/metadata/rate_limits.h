#pragma once
// A service that keeps answering "too many requests" (429): a run stops asking after a few such answers in a
// row and leaves the games it could not finish for the next run.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr int limited_answers_before_stop = 4;

// The service's limited answers in a row; any other outcome starts the count again.
class LimitedAnswers {
public:
    // Notes one answer; true once the run must stop asking.
    bool note(bool limited) {
        in_a_row_ = limited ? in_a_row_ + 1 : 0;
        return must_stop();
    }
    bool must_stop() const { return in_a_row_ >= limited_answers_before_stop; }

private:
    int in_a_row_ = 0;
};

// The line that ends a run the service limited: how many games are left, and to try again later.
std::string limited_run_text(std::string_view service, std::uint32_t left);

}  // namespace korvane
