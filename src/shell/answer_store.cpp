// Large answers held for the page to fetch once from our own scheme.
#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

namespace korvane::shell {

std::string AnswerStore::put(std::string json) {
    GCharPtr ticket(g_uuid_string_random());
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(ticket.get(), std::move(json));
    return ticket.get();
}

std::optional<std::string> AnswerStore::take(std::string_view ticket) {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(std::string(ticket));
    if (found == answers_.end()) return std::nullopt;
    std::string json = std::move(found->second);
    answers_.erase(found);
    return json;
}

void AnswerStore::clear() {
    std::lock_guard lock(mutex_);
    answers_.clear();
}

std::string answer_delivery_script(AnswerStore& store, std::string_view call_id_json, bool ok,
                                   std::string value_json) {
    if (value_json.size() <= inline_answer_limit) return answer_script(call_id_json, ok, value_json);
    return fetched_answer_script(call_id_json, ok, store.put(std::move(value_json)));
}

}  // namespace korvane::shell
