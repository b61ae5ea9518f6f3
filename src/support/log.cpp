#include "support/log.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace korvane::log {
namespace {

constexpr const char* line_pattern = "%Y-%m-%dT%H:%M:%S.%fZ %5l %n: %v";

struct output {
    std::mutex creation;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    bool installed = false;
};

output& shared_output() {
    static output instance;
    return instance;
}

bool colour_wanted() {
    const char* no_colour = std::getenv("NO_COLOR");
    return no_colour == nullptr || *no_colour == '\0';
}

void install_locked(output& out) {
    if (out.installed) return;
    out.installed = true;
    spdlog::sink_ptr console;
    if (colour_wanted()) {
        console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    } else {
        console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    }
    out.sinks->add_sink(console);
    // Loggers take the registry's formatter when they are initialised.
    spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(line_pattern, spdlog::pattern_time_type::utc));
    spdlog::set_level(spdlog::level::info);
    if (const char* filter = std::getenv("KORVANE_LOG"); filter && *filter) {
        spdlog::cfg::helpers::load_levels(filter);
    }
}

}  // namespace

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
