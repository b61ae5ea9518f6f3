#include "launching/failed_start.h"

#include <string_view>

#include <fmt/format.h>

#include "support/text.h"

namespace korvane {
namespace {

// How much of the error output is searched, and how long a reason is shown.
constexpr std::size_t searched_output = 64 * 1024;
constexpr std::size_t longest_reason = 300;

// RetroArch marks the line that says why it gave up so.
constexpr std::string_view error_mark = "[ERROR]";

// The last line that carries error_mark, else the last line that is not blank; empty when none.
std::string_view reason_line(std::string_view output) {
    std::string_view last_line;
    std::string_view last_error;
    while (!output.empty()) {
        const auto end = output.find('\n');
        auto line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        last_line = line;
        if (line.find(error_mark) != std::string_view::npos) last_error = line;
    }
    return last_error.empty() ? last_line : last_error;
}

std::string shown_reason(std::string_view line) {
    auto shown = line.substr(0, longest_reason);
    if (shown.size() < line.size()) shown.remove_suffix(cut_utf8_tail(shown));
    return trim_unicode(to_utf8_lossy(shown));
}

std::string status_text(const platform::ExitStatus& status) {
    return status.signalled ? fmt::format("l'émulateur a été arrêté par le signal {}", status.code)
                            : fmt::format("l'émulateur s'est arrêté avec le code {}", status.code);
}

}  // namespace

std::optional<std::string> failed_start_reason(const platform::ChildProcess& child, const PlayStart& started,
                                               const LaunchEnvironment& environment) {
    const auto status = child.exit_status();
    if (!status || status->success()) return std::nullopt;
    const auto ended = child.exit_instant().value_or(environment.clock());
    if (ended - started.instant >= environment.start_window) return std::nullopt;
    const auto output = child.error_output_tail(searched_output);
    const auto line = reason_line(output);
    return line.empty() ? status_text(*status) : shown_reason(line);
}

}  // namespace korvane
