/*
 * Finds the command a call names, posts a job to the pool its mode selects, and in that job
 * decodes the declared parameters, gets the answer and sends it through the call's responder. Jobs
 * can run on several threads at once: table_ and by_name_ are filled by the constructor and only
 * read afterwards, while app_ and prepared_ each have their own mutex. A reply given to
 * prepare_reply stands in for the operation once, and only after the parameters have decoded.
 */
#include "commands/dispatcher.h"

#include <exception>

#include <fmt/format.h>

#include "support/log.h"

namespace korvane {
namespace {

std::string invalid_args(const ParamSpec& param, const Command& command, const std::string& detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", param.key, command.name, detail);
}

// Args dereferences these pointers without a check, so decode_param must pass this test before a
// command runs.
bool state_present(const ParamSpec& param, const SharedState& state) {
    switch (param.kind) {
        case ParamKind::Db: return state.db != nullptr;
        case ParamKind::ScanState: return state.scan != nullptr;
        case ParamKind::LaunchState: return state.launch != nullptr;
        case ParamKind::InputState: return state.input != nullptr;
        case ParamKind::Cache: return state.cache != nullptr;
        default: return true;
    }
}

// The alternative stored here must match the getter the command calls on Args, because std::get
// throws on a mismatch. The default case serves Json, which keeps a copy of the value as it came;
// state and app kinds return from decode_param earlier.
std::expected<Args::Value, std::string> read_argument(ParamKind kind, const nlohmann::json& value) {
    auto wrap = [](auto decoded) -> std::expected<Args::Value, std::string> {
        if (!decoded) return std::unexpected(decoded.error());
        return Args::Value(std::move(*decoded));
    };
    switch (kind) {
        case ParamKind::Integer: return wrap(json::read_i64(value));
        case ParamKind::Int32: return wrap(json::read_i32(value));
        case ParamKind::Boolean: return wrap(json::read_bool(value));
        case ParamKind::Text: return wrap(json::read_string(value));
        case ParamKind::TextList: return wrap(json::read_string_list(value));
        case ParamKind::IntegerList: return wrap(json::read_i64_list(value));
        default: return Args::Value(value);
    }
}

}  // namespace

// State and app parameters put nothing in args, since commands reach them through Args directly;
// the other kinds are read from the payload and stored under their key.
std::expected<void, std::string> decode_param(const ParamSpec& param, const Command& command, const shell::Call& call,
                                              SharedState& state, Args& args) {
    switch (param.kind) {
        case ParamKind::Db:
        case ParamKind::ScanState:
        case ParamKind::LaunchState:
        case ParamKind::InputState:
        case ParamKind::Cache:
            if (state_present(param, state)) return {};
            return std::unexpected(fmt::format(
                "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this "
                "command",
                param.key, command.name));
        case ParamKind::App: return {};
        default: break;
    }
    if (call.bytes_payload) {
        return std::unexpected(
            invalid_args(param, command,
                         fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                     command.name, param.key)));
    }
    // The object test comes first because at() throws on other JSON types. A key present with a
    // null value passes here and is left to its reader. For key id of command get, the text is:
    // invalid args `id` for command `get`: command get missing required key id.
    if (!call.args.is_object() || !call.args.contains(param.key)) {
        return std::unexpected(
            invalid_args(param, command, fmt::format("command {} missing required key {}", command.name, param.key)));
    }
    auto value = read_argument(param.kind, call.args.at(param.key));
    if (!value) return std::unexpected(invalid_args(param, command, value.error()));
    args.set(param.key, std::move(*value));
    return {};
}

Dispatcher::Dispatcher(SharedState& state, std::vector<Command> table) : state_(state), table_(std::move(table)) {
    // With a duplicate name, emplace keeps the index of the first entry. Queued jobs hold
    // references into table_, so it must not grow or be replaced after this.
    for (std::size_t i = 0; i < table_.size(); ++i) by_name_.emplace(table_[i].name, i);
}

// The pools are declared last and so are destroyed first, while the table, the mutexes and the
// prepared replies still exist.
Dispatcher::~Dispatcher() = default;

void Dispatcher::set_app(shell::AppHandle app) {
    std::lock_guard lock(app_mutex_);
    app_ = std::move(app);
}

std::expected<void, std::string> Dispatcher::prepare_reply(const std::string& command, PreparedReply prepared) {
    if (!by_name_.contains(command)) {
        return std::unexpected(fmt::format("no command `{}` in the table for a reply made ahead", command));
    }
    std::lock_guard lock(prepared_mutex_);
    // A second offer for the same command replaces the first if it has not been taken yet.
    prepared_.insert_or_assign(command, std::move(prepared));
    return {};
}

Reply Dispatcher::run_or_take_prepared(const Command& command, const Args& args) {
    PreparedReply prepared;
    {
        std::lock_guard lock(prepared_mutex_);
        if (auto found = prepared_.find(command.name); found != prepared_.end()) {
            // Moved out and erased under the lock, so concurrent calls cannot both take it, then
            // called after the lock is released so that a slow reply does not block the others.
            prepared = std::move(found->second);
            prepared_.erase(found);
        }
    }
    if (prepared) {
        // The optional says whether the prepared reply still holds; a Reply inside it may itself
        // be a rejection and is returned as it is.
        if (auto reply = prepared()) {
            log::logger(log::Target::Core)->debug("Commande {} : réponse préparée au démarrage", command.name);
            return std::move(*reply);
        }
        log::logger(log::Target::Core)->debug("Commande {} : réponse préparée dépassée, recalculée", command.name);
    }
    return command.run(args);
}

shell::AppHandle Dispatcher::app() const {
    std::lock_guard lock(app_mutex_);
    // Returns a copy, so a running command keeps its handle even if set_app replaces the stored
    // one.
    return app_;
}

bool Dispatcher::invoke(shell::Call&& call) {
    auto found = by_name_.find(call.command);
    if (found == by_name_.end()) return false;
    const Command& command = table_[found->second];
    if (json::nests_deeper_than(call.args, shell::max_call_nesting)) {
        // Refused before anything copies, dumps or walks the arguments recursively.
        call.responder.reject(reject_text(fmt::format("invalid args for command `{}`: nested deeper than {} levels",
                                                      command.name, shell::max_call_nesting))
                                  .error());
        // The call has been answered, so this is true even for a refusal; false is kept for an
        // unknown name, where the responder is left untouched.
        return true;
    }
    // The job owns the call, since invoke's argument may be gone by the time it runs.
    auto job = [this, &command, call = std::move(call)] { run(command, call); };
    switch (command.mode) {
        case Mode::Async: workers_.post(std::move(job)); break;
        case Mode::Listing: listing_thread_.post(std::move(job)); break;
        case Mode::Sync: command_thread_.post(std::move(job)); break;
    }
    return true;
}

void Dispatcher::run(const Command& command, const shell::Call& call) {
    // A default Reply holds a value, an empty string, so it tests true below unless a parameter
    // was rejected.
    Reply answer;
    try {
        Args args(state_, app());
        for (const auto& param : command.params) {
            if (auto decoded = decode_param(param, command, call, state_, args); !decoded) {
                answer = reject_text(decoded.error());
                break;
            }
        }
        if (answer) answer = run_or_take_prepared(command, args);
    } catch (const std::exception& error) {
        log::logger(log::Target::Core)->error("Commande {} interrompue : {}", command.name, error.what());
        answer = reject_text(fmt::format("Erreur interne de la commande {} : {}", command.name, error.what()));
    } catch (...) {
        log::logger(log::Target::Core)->error("Commande {} interrompue par une erreur inconnue", command.name);
        answer = reject_text(fmt::format("Erreur interne de la commande {}", command.name));
    }
    // Answering sits outside the try block, so an exception thrown while sending cannot lead to a
    // second answer.
    if (answer) {
        call.responder.resolve(std::move(*answer));
    } else {
        call.responder.reject(std::move(answer.error()));
    }
}

}  // namespace korvane
