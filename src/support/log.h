#pragma once
// One spdlog logger per target ("korvane_lib", "korvane_lib::scanner", ...), all writing formatted lines
// on standard output through one shared sink.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace korvane::log {

// Installs the output: INFO and above unless KORVANE_LOG (spdlog level syntax) says otherwise;
// ANSI colours on a terminal unless NO_COLOR is non-empty. Call once, first thing.
void install();
// Formatted lines on out, the level coloured when out is a terminal and NO_COLOR is unset or empty.
spdlog::sink_ptr console_sink(std::FILE* out);
// The logger of a target name, created on first use with the installed levels.
std::shared_ptr<spdlog::logger> target(const std::string& name);

// The program's log targets, one logger each: every module logs through the logger of its target.
enum class Target {
    Core,
    Database,
    Instance,
    ImageCache,
    Scanner,
    Watcher,
    Launcher,
    BiosChecker,
    Netplay,
    Saves,
    Metadata,
    Input,
    ControllerProfiles,
    Updater,
};
// The name its lines carry: "korvane_lib", "korvane_lib::scanner", …
std::string_view target_name(Target target);
// The target's logger, created on first use.
const std::shared_ptr<spdlog::logger>& logger(Target target);
// Adds a sink beside standard output (tests capture lines with it).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace korvane::log
