/*
 * Builds named spdlog loggers that all write through one shared distributing sink, so a sink added
 * or removed later also affects loggers already handed out. Whichever of install, target, logger
 * or add_sink runs first sets up the console output under a mutex, and later calls find it done.
 * Enum targets go through a fixed table, whose row gives both the name and the slot in an array of
 * loggers made together. Formatter and levels are set in spdlog's registry before a logger is
 * initialised from it.
 */
#include "support/log.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>
#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ansicolor_sink.h>

namespace korvane::log {
namespace {

// The level is the coloured range on a terminal.
constexpr const char* line_pattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v";

// creation guards installed and the look-up-or-create step of target. sinks has its own lock, so
// it can be changed without holding creation.
struct output {
    std::mutex creation;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    bool installed = false;
};

// A function-local static is built on first use, by one thread, so logging also works from the
// static initialisers of other files.
output& shared_output() {
    static output instance;
    return instance;
}

bool colour_wanted(std::FILE* out) {
    const char* no_colour = std::getenv("NO_COLOR");
    return (no_colour == nullptr || *no_colour == '\0') && ::isatty(::fileno(out)) == 1;
}

// The pattern ends its time with a literal Z, which is only true of UTC; spdlog formats local time
// by default.
std::unique_ptr<spdlog::formatter> line_formatter() {
    return std::make_unique<spdlog::pattern_formatter>(line_pattern, spdlog::pattern_time_type::utc);
}

// The caller must hold out.creation.
void install_locked(output& out) {
    if (out.installed) return;
    out.installed = true;
    out.sinks->add_sink(console_sink(stdout));
    // Loggers take the registry's formatter when they are initialised.
    spdlog::set_formatter(line_formatter());
    // The default goes first so that KORVANE_LOG can override it; a filter that names one logger
    // leaves the others at info.
    spdlog::set_level(spdlog::level::info);
    if (const char* filter = std::getenv("KORVANE_LOG"); filter && *filter) {
        spdlog::cfg::helpers::load_levels(filter);
    }
}

}  // namespace

spdlog::sink_ptr console_sink(std::FILE* out) {
    using colour_sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    // colour_wanted has already looked at the terminal, so the mode is forced either way rather
    // than left to spdlog's own detection.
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
    // Look-up and creation share one lock: otherwise two threads could both miss a new name, and
    // registering it twice makes spdlog throw.
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, out.sinks);
    spdlog::initialize_logger(logger);
    // Lines of info and above are flushed at once; debug and trace lines may wait in the buffer
    // until the next one.
    logger->flush_on(spdlog::level::info);
    return logger;
}

namespace {

struct TargetRow {
    Target target;
    std::string_view name;
};

// Rows are found by their target, so their order is free, but each new enumerator needs a row here
// and a larger array size.
constexpr std::array<TargetRow, 14> target_table = {{
    {Target::Core, "korvane_lib"},
    {Target::Database, "korvane_lib::database"},
    {Target::Instance, "korvane_lib::instance"},
    {Target::ImageCache, "korvane_lib::image_cache"},
    {Target::Scanner, "korvane_lib::scanner"},
    {Target::Watcher, "korvane_lib::watcher"},
    {Target::Launcher, "korvane_lib::launcher"},
    {Target::BiosChecker, "korvane_lib::bios_checker"},
    {Target::Netplay, "korvane_lib::netplay"},
    {Target::Saves, "korvane_lib::saves"},
    {Target::Metadata, "korvane_lib::metadata"},
    {Target::Input, "korvane_lib::input"},
    {Target::ControllerProfiles, "korvane_lib::controller_profiles"},
    {Target::Updater, "korvane_lib::updater"},
}};

std::size_t row_of(Target target) {
    const auto found = std::ranges::find(target_table, target, &TargetRow::target);
    if (found == target_table.end()) throw std::logic_error("log target missing from the target table");
    return static_cast<std::size_t>(found - target_table.begin());
}

}  // namespace

std::string_view target_name(Target target) { return target_table[row_of(target)].name; }

// The first call makes the loggers of the whole table; later calls only index the array. The
// reference points into that static array, so callers may keep it.
const std::shared_ptr<spdlog::logger>& logger(Target target) {
    static const auto loggers = [] {
        std::array<std::shared_ptr<spdlog::logger>, target_table.size()> made;
        for (std::size_t i = 0; i < target_table.size(); ++i) made[i] = log::target(std::string(target_table[i].name));
        return made;
    }();
    return loggers[row_of(target)];
}

void add_sink(spdlog::sink_ptr sink) {
    auto& out = shared_output();
    {
        // Installing first puts standard output ahead of the added sink.
        std::lock_guard lock(out.creation);
        install_locked(out);
    }
    out.sinks->add_sink(std::move(sink));
}

void remove_sink(const spdlog::sink_ptr& sink) { shared_output().sinks->remove_sink(sink); }

}  // namespace korvane::log
