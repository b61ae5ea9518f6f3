// The page API (page_script.js, compiled in), with the bridge's token put in, and the calls that deliver to it.
#include <nlohmann/json.hpp>

#include "shell/runtime.h"

namespace korvane::shell {
namespace {

// Quotes and escapes plain text as a JSON string, so it can be spliced into script source as a
// literal. The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would
// throw.
std::string json_text(std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_script(std::string_view token) {
    std::string script(page_script_source());
    const std::string_view placeholder = "__TOKEN__";
    // Only the first placeholder is replaced, and json_text supplies the quotes. The source must
    // contain it: find would otherwise give npos and replace would throw std::out_of_range.
    script.replace(script.find(placeholder), placeholder.size(), json_text(token));
    return script;
}

// The call id and the value go in unescaped, so both must already be JSON texts. Id 7, ok and an
// empty value end in answer(7,true,null); the && test makes the script do nothing in a page
// without the API.
std::string answer_script(std::string_view call_id_json, bool ok, std::string_view value_json) {
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.answer(" + std::string(call_id_json) + "," +
           (ok ? "true" : "false") + "," + std::string(value_json.empty() ? "null" : value_json) + ");";
}

// Unlike the call id, the ticket is plain text, so it is quoted here.
std::string stored_answer_script(std::string_view call_id_json, bool ok, std::string_view ticket, std::size_t parts) {
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.storedAnswer(" + std::string(call_id_json) + "," +
           (ok ? "true" : "false") + "," + json_text(ticket) + "," + std::to_string(parts) + ");";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.event(" + json_text(event) + "," +
           std::string(payload_json.empty() ? "null" : payload_json) + ");";
}

}  // namespace korvane::shell
