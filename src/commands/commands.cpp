/*
 * Builds the values a command table entry is written with, a ParamSpec for each declared
 * parameter, and the error form of a Reply. The state helpers fix their own key, which
 * decode_param uses only in its rejection text, while the typed helpers take the key that is
 * looked up in the call's payload.
 */
#include "commands/commands.h"

namespace korvane {
namespace {

ParamSpec param(std::string key, ParamKind kind) { return ParamSpec{std::move(key), kind}; }

}  // namespace

// Both sides of a Reply hold JSON text, so a message is dumped as a JSON string before it becomes
// the error.
Reply reject_text(const std::string& text) { return std::unexpected(json::dump(nlohmann::ordered_json(text))); }

ParamSpec db_param() { return param("db", ParamKind::Db); }
ParamSpec scan_state_param() { return param("scanState", ParamKind::ScanState); }
ParamSpec launch_state_param() { return param("launchState", ParamKind::LaunchState); }
ParamSpec input_state_param() { return param("inputState", ParamKind::InputState); }
ParamSpec cache_param() { return param("cache", ParamKind::Cache); }
ParamSpec app_param() { return param("app", ParamKind::App); }
ParamSpec integer_param(std::string key) { return param(std::move(key), ParamKind::Integer); }
ParamSpec int32_param(std::string key) { return param(std::move(key), ParamKind::Int32); }
ParamSpec boolean_param(std::string key) { return param(std::move(key), ParamKind::Boolean); }
ParamSpec text_param(std::string key) { return param(std::move(key), ParamKind::Text); }
ParamSpec text_list_param(std::string key) { return param(std::move(key), ParamKind::TextList); }
ParamSpec integer_list_param(std::string key) { return param(std::move(key), ParamKind::IntegerList); }
ParamSpec json_param(std::string key) { return param(std::move(key), ParamKind::Json); }

}  // namespace korvane
