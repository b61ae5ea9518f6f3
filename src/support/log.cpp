#include "support/log.h"

#include <cstdlib>

#include <unistd.h>
#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ansicolor_sink.h>

namespace korvane::log {
namespace {

// The level is the coloured range on a terminal.
constexpr const char* line_pattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v";

struct output {
    std::mutex creation;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    bool installed = false;
};

output& shared_output() {
    static output instance;
    return instance;
}

bool colour_wanted(std::FILE* out) {
    const char* no_colour = std::getenv("NO_COLOR");
    return (no_colour == nullptr || *no_colour == '\0') && ::isatty(::fileno(out)) == 1;
}

std::unique_ptr<spdlog::formatter> line_formatter() {
    return std::make_unique<spdlog::pattern_formatter>(line_pattern, spdlog::pattern_time_type::utc);
}

void install_locked(output& out) {
    if (out.installed) return;
    out.installed = true;
    out.sinks->add_sink(console_sink(stdout));
    // Loggers take the registry's formatter when they are initialised.
    spdlog::set_formatter(line_formatter());
    spdlog::set_level(spdlog::level::info);
    if (const char* filter = std::getenv("KORVANE_LOG"); filter && *filter) {
        spdlog::cfg::helpers::load_levels(filter);
    }
}

}  // namespace

spdlog::sink_ptr console_sink(std::FILE* out) {
    using colour_sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    auto sink =
        std::make_shared<colour_sink>(out, colour_wanted(out) ? spdlog::color_mode::always : spdlog::color_mode::never);
    sink->set_formatter(line_formatter());
    return sink;
}

void install() {
    auto& out = shared_output();
    std::lock_guard lock(out.creation);
    install_locked(out);
}

std::shared_ptr<spdlog::logger> target(const std::string& name) {
    auto& out = shared_output();
    std::lock_guard lock(out.creation);
    install_locked(out);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, out.sinks);
    spdlog::initialize_logger(logger);
    logger->flush_on(spdlog::level::info);
    return logger;
}

void add_sink(spdlog::sink_ptr sink) {
    auto& out = shared_output();
    {
        std::lock_guard lock(out.creation);
        install_locked(out);
    }
    out.sinks->add_sink(std::move(sink));
}

void remove_sink(const spdlog::sink_ptr& sink) { shared_output().sinks->remove_sink(sink); }

}  // namespace korvane::log
