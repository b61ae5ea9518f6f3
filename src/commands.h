#pragma once
// The command table and its dispatcher: every call from the page names a command, whose declared
// parameters (shared state objects, the application handle, typed arguments) are gathered and checked
// before the operation runs. Synchronous commands run one at a time on the command thread, asynchronous
// ones on the worker pool; every call is answered exactly once.
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "state.h"
#include "support/json.h"
#include "support/thread_pool.h"

namespace korvane {

enum class ParamKind {
    Db, ScanState, LaunchState, InputState, Cache, App,     // taken from the shell
    Integer, Int32, Boolean, Text, TextList, Json,          // read from the payload
};

struct ParamSpec {
    std::string key;
    ParamKind kind;
};

enum class Mode { Sync, Async };

// The decoded parameters of one call.
class Args {
public:
    using Value = std::variant<std::int64_t, std::int32_t, bool, std::string, std::vector<std::string>,
                               nlohmann::json>;

    Args(SharedState& state, shell::AppHandle app) : state_(state), app_(std::move(app)) {}

    Database& db() const { return *state_.db; }
    ScanState& scan_state() const { return *state_.scan; }
    LaunchState& launch_state() const { return *state_.launch; }
    InputState& input_state() const { return *state_.input; }
    ArtworkCache& cache() const { return *state_.cache; }
    const shell::AppHandle& app() const { return app_; }

    std::int64_t integer(std::string_view key) const { return get<std::int64_t>(key); }
    std::int32_t int32(std::string_view key) const { return get<std::int32_t>(key); }
    bool boolean(std::string_view key) const { return get<bool>(key); }
    const std::string& text(std::string_view key) const { return get<std::string>(key); }
    const std::vector<std::string>& texts(std::string_view key) const { return get<std::vector<std::string>>(key); }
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
ParamSpec json_param(std::string key);

// The one table of every command the page can call.
std::vector<Command> command_table();

// Decodes one parameter; the error is the rejection text.
std::expected<void, std::string> decode_param(const ParamSpec& param, const Command& command,
                                              const shell::Call& call, SharedState& state, Args& args);

class Dispatcher {
public:
    Dispatcher(SharedState& state, std::vector<Command> table);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;
    ~Dispatcher();

    // The shell's invoke handler: false for a name that is not in the table.
    bool invoke(shell::Call&& call);
    // The handle given to commands that send events; set by the setup step.
    void set_app(shell::AppHandle app);

private:
    void run(const Command& command, const shell::Call& call);
    shell::AppHandle app() const;

    SharedState& state_;
    std::vector<Command> table_;
    std::unordered_map<std::string, std::size_t> by_name_;
    mutable std::mutex app_mutex_;
    shell::AppHandle app_;
    ThreadPool command_thread_{1};
    ThreadPool workers_{64};
};

}  // namespace korvane
