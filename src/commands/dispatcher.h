#pragma once
// The dispatcher: every call from the page names a command, whose declared parameters are gathered and checked
// before the operation runs. Synchronous commands run one at a time on the command thread, asynchronous ones on
// the worker pool, listings one at a time on a thread of their own; every call is answered exactly once.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/commands.h"
#include "support/thread_pool.h"

namespace korvane {

// Decodes one parameter; the error is the rejection text.
std::expected<void, std::string> decode_param(const ParamSpec& param, const Command& command, const shell::Call& call,
                                              SharedState& state, Args& args);

// A reply made ahead of its command's first call (during start-up, before the page can ask): answers it, or
// nothing when it is no longer what the command would answer, and the command then runs. Called once, on the
// thread that runs the command.
using PreparedReply = std::function<std::optional<Reply>()>;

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
    // Offers the first call of `command` whose parameters decode a reply made ahead; refused for a name that is
    // not in the table, so a renamed command cannot lose its reply unnoticed.
    [[nodiscard]] std::expected<void, std::string> prepare_reply(const std::string& command, PreparedReply prepared);

private:
    void run(const Command& command, const shell::Call& call);
    Reply run_or_take_prepared(const Command& command, const Args& args);
    shell::AppHandle app() const;

    SharedState& state_;
    std::vector<Command> table_;
    std::unordered_map<std::string, std::size_t> by_name_;
    mutable std::mutex app_mutex_;
    shell::AppHandle app_;
    std::mutex prepared_mutex_;
    std::unordered_map<std::string, PreparedReply> prepared_;
    ThreadPool command_thread_{1};
    ThreadPool listing_thread_{1};
    ThreadPool workers_{64};
};

}  // namespace korvane
