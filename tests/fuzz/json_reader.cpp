// Outside text through the readers of call messages and command arguments: the bridge's message reader, the
// typed argument readers and the strict document reader. None may crash, recurse without bound or disagree
// with itself.
#include <string_view>

#include "fuzz_target.h"
#include "shell/runtime.h"
#include "support/json.h"
#include "support/strict_reader.h"

namespace {

using namespace korvane;

void read_as_arguments(const nlohmann::json& value) {
    (void)json::describe(value);
    (void)json::read_i64(value);
    (void)json::read_i32(value);
    (void)json::read_u32(value);
    (void)json::read_bool(value);
    (void)json::read_string(value);
    (void)json::read_string_list(value);
    if (!json::nests_deeper_than(value, shell::max_call_nesting)) (void)json::dump(value);
}

void read_as_call_message(std::string_view text) {
    const auto read = shell::read_call_message(text);
    if (read.message.is_discarded()) return;
    // What is kept is shallow enough for the recursive copies and dumps that follow.
    if (json::nests_deeper_than(read.message, shell::max_call_nesting + 1)) __builtin_trap();
    if (read.message.is_object() && read.message.contains("args")) read_as_arguments(read.message.at("args"));
}

void read_strictly(std::string_view text) {
    json::StrictReader reader(text);
    auto value = reader.any();
    if (!value || !reader.finish()) return;
    // The strict reader accepts only JSON that the general parser reads to the same tree.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || parsed != *value) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_as_call_message(text);
    read_strictly(text);
    return 0;
}
