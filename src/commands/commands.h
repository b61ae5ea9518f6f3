#pragma once
// What a command is: its name, mode, declared parameters (shared state objects, the application handle, typed
// arguments) and operation, the decoded arguments it runs with, and the forms of its answer.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "commands/state.h"
#include "support/json.h"

namespace korvane {

enum class ParamKind {
    Db,
    ScanState,
    LaunchState,
    InputState,
    Cache,
    App,  // taken from the shell
    Integer,
    Int32,
    Boolean,
    Text,
    TextList,
    IntegerList,
    Json,  // read from the payload
};

struct ParamSpec {
    std::string key;
    ParamKind kind;
};

// Sync: one at a time on the command thread; Async: on the worker pool; Listing: one at a time on a thread of its
// own, for a whole list's read that must not hold up the short commands behind it and answers in the order asked.
enum class Mode { Sync, Async, Listing };

// The decoded parameters of one call.
class Args {
public:
    using Value = std::variant<std::int64_t, std::int32_t, bool, std::string, std::vector<std::string>,
                               std::vector<std::int64_t>, nlohmann::json>;

    Args(SharedState& state, shell::AppHandle app) : state_(state), app_(std::move(app)) {}

    Database& db() const { return *state_.db; }
    ScanState& scan_state() const { return *state_.scan; }
    LaunchState& launch_state() const { return *state_.launch; }
    InputState& input_state() const { return *state_.input; }
    CoverDataUrlCache& cache() const { return *state_.cache; }
    const shell::AppHandle& app() const { return app_; }

    std::int64_t integer(std::string_view key) const { return get<std::int64_t>(key); }
    std::int32_t int32(std::string_view key) const { return get<std::int32_t>(key); }
    bool boolean(std::string_view key) const { return get<bool>(key); }
    const std::string& text(std::string_view key) const { return get<std::string>(key); }
    const std::vector<std::string>& texts(std::string_view key) const { return get<std::vector<std::string>>(key); }
    const std::vector<std::int64_t>& integers(std::string_view key) const {
        return get<std::vector<std::int64_t>>(key);
    }
    const nlohmann::json& json(std::string_view key) const { return get<nlohmann::json>(key); }

    void set(std::string key, Value value) { values_.emplace_back(std::move(key), std::move(value)); }

private:
    template <class T>
    const T& get(std::string_view key) const {
        for (const auto& [name, value] : values_) {
            if (name == key) return std::get<T>(value);
        }
        throw std::logic_error("argument not declared: " + std::string(key));
    }

    SharedState& state_;
    shell::AppHandle app_;
    std::vector<std::pair<std::string, Value>> values_;
};

// A resolved JSON text, or the rejection's JSON text.
using Reply = std::expected<std::string, std::string>;

struct Command {
    std::string name;
    Mode mode;
    std::vector<ParamSpec> params;
    std::function<Reply(const Args&)> run;
};

// Rejection with an error text (sent as a JSON string).
Reply reject_text(const std::string& text);

// An operation's outcome as the answer: records in declaration order, nothing as null.
template <class T>
Reply reply(const std::expected<T, std::string>& outcome) {
    if (!outcome) return reject_text(outcome.error());
    if constexpr (std::is_void_v<T>) {
        return std::string("null");
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return json::dump(*outcome);
    } else {
        return json::dump(nlohmann::ordered_json(*outcome));
    }
}
template <class T>
Reply reply(const T& value) {
    return reply(std::expected<T, std::string>(value));
}

// Parameter declarations for the table.
ParamSpec db_param();
ParamSpec scan_state_param();
ParamSpec launch_state_param();
ParamSpec input_state_param();
ParamSpec cache_param();
ParamSpec app_param();
ParamSpec integer_param(std::string key);
ParamSpec int32_param(std::string key);
ParamSpec boolean_param(std::string key);
ParamSpec text_param(std::string key);
ParamSpec text_list_param(std::string key);
ParamSpec integer_list_param(std::string key);
ParamSpec json_param(std::string key);

}  // namespace korvane
