// Large answers held for the page to take part by part through the answer channel's message replies.
#include <algorithm>
#include <charconv>

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

namespace korvane::shell {
namespace {

// Follows strings and nesting; calls on_comma(position) at each comma between top-level elements.
template <class OnComma>
void each_top_level_comma(std::string_view json, OnComma on_comma) {
    // Depth counts from inside the outer brackets, which the loop leaves out at both ends. In
    // [1,[2,3],"a,b"] only the commas at 2 and 8 are reported: the others lie in a nested array
    // and in a string.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            on_comma(i);
        }
    }
}

// The ticket is a view into the request text, which must outlive it.
struct PartRequest {
    std::string_view ticket;
    std::size_t part;
};

// "<ticket>/<part>"
std::optional<PartRequest> read_part_request(std::string_view text) {
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::size_t part = 0;
    const auto digits = text.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), part);
    // The digits must run to the end: "abc/2" is ticket "abc", part 2, while "abc/2x" and "abc/"
    // are refused.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return PartRequest{text.substr(0, slash), part};
}

void reply_with_text(WebKitScriptMessageReply* reply, JSCContext* context, std::string text) {
    GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes_taking(std::move(text)).get()));
    webkit_script_message_reply_return_value(reply, value.get());
}

gboolean on_answer_request(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    // A message that is not a string becomes empty text, has no slash and so ends in the error
    // reply.
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    const auto request = read_part_request(text ? text.get() : "");
    // The data is the heap-held shared pointer given by attach_answer_channel, hence the two
    // dereferences.
    auto& store = **static_cast<std::shared_ptr<AnswerStore>*>(data);
    auto part = request ? store.take(request->ticket, request->part) : std::nullopt;
    if (part) {
        reply_with_text(reply, jsc_value_get_context(value), std::move(*part));
    } else {
        webkit_script_message_reply_return_error_message(reply, "no such answer");
    }
    // Tells WebKit that the message has been handled; both branches above have replied.
    return TRUE;
}

// An answer left whole has no ranges but is still fetched as one part.
std::size_t part_count(const std::vector<TextRange>& parts) { return std::max<std::size_t>(parts.size(), 1); }

void release_store(gpointer data, GClosure*) {
    // The temporary deletes the held shared pointer when the signal connection goes, which gives
    // up the channel's share of the store.
    std::unique_ptr<std::shared_ptr<AnswerStore>>(static_cast<std::shared_ptr<AnswerStore>*>(data));
}

}  // namespace

std::vector<TextRange> array_parts(std::string_view json, std::size_t part_size) {
    std::vector<TextRange> parts;
    // Anything but an array stays whole, as an empty list of ranges.
    if (json.size() < 2 || json.front() != '[' || json.back() != ']') return parts;
    std::size_t start = 1;
    each_top_level_comma(json, [&](std::size_t comma) {
        // A part closes at the first comma that brings it to part_size, so one long element can
        // exceed it. With a size of 3, [1,[2,3],"a,b"] is cut only at 8, giving the ranges 1 to 8
        // and 9 to 14, without outer brackets or the dividing comma.
        if (comma - start < part_size) return;
        parts.push_back({start, comma});
        start = comma + 1;
    });
    // The rest after the last cut; with no cut the list stays empty and the answer whole.
    if (!parts.empty()) parts.push_back({start, json.size() - 1});
    return parts;
}

AnswerStore::Ticket AnswerStore::put(std::string json) {
    GCharPtr ticket(g_uuid_string_random());
    Stored stored{std::move(json), {}, 0};
    // The ranges are offsets, not pointers, so they hold after the text is moved into the map. The
    // split is done before the lock is taken, so a long answer does not hold up other requests.
    stored.parts = array_parts(stored.json, part_size_);
    const std::size_t parts = part_count(stored.parts);
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(ticket.get(), std::move(stored));
    return {ticket.get(), parts};
}

std::optional<std::string> AnswerStore::take(std::string_view ticket, std::size_t part) {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(std::string(ticket));
    // Parts go out in order and once each; a repeated, skipped or unknown one gets nothing and
    // leaves the answer where it was.
    if (found == answers_.end() || part != found->second.next_part) return std::nullopt;
    Stored& stored = found->second;
    std::string text;
    if (stored.parts.empty()) {
        // The only part, so the text can be moved out rather than copied.
        text = std::move(stored.json);
    } else {
        const auto [begin, end] = stored.parts[part];
        // Two more for the brackets, which make each part a JSON array that can be parsed alone.
        text.reserve(end - begin + 2);
        text.append("[").append(stored.json, begin, end - begin).append("]");
    }
    // The last part removes the answer, and stored must not be used after that; an answer never
    // fetched to its end stays until clear.
    if (++stored.next_part >= part_count(stored.parts)) answers_.erase(found);
    return text;
}

void AnswerStore::clear() {
    std::lock_guard lock(mutex_);
    answers_.clear();
}

std::string answer_delivery_script(AnswerStore& store, std::string_view call_id_json, bool ok, std::string value_json) {
    // An answer of exactly the limit still travels inside the script; a longer one leaves only its
    // ticket and number of parts there.
    if (value_json.size() <= inline_answer_limit) return answer_script(call_id_json, ok, value_json);
    const auto ticket = store.put(std::move(value_json));
    return stored_answer_script(call_id_json, ok, ticket.id, ticket.parts);
}

void attach_answer_channel(WebKitUserContentManager* manager, std::shared_ptr<AnswerStore> answers) {
    const std::string signal = std::string("script-message-with-reply-received::") + answer_handler_name;
    auto held = std::make_unique<std::shared_ptr<AnswerStore>>(std::move(answers));
    // The connection takes over the held pointer, and release_store frees it when the connection
    // ends.
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_answer_request), held.release(), release_store,
                          GConnectFlags{});
    // Registered after the handler is connected, so no message can arrive with nobody listening.
    // The name must match the detail of the signal above.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, answer_handler_name, nullptr);
}

}  // namespace korvane::shell
