// Opening mail, telephone and web addresses with the system's default handler.
#include <gio/gio.h>

#include <array>

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

namespace korvane::shell {
namespace {

bool is_ascii_word(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Length of the UTF-8 sequence a lead byte starts; 0 when it does not start one.
size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 0;
    if (lead >= 0xC2) return 2;
    return 0;
}

// Length of the word character at the start of `text` (letters beyond ASCII count as word characters), or 0.
size_t word_character_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) return is_ascii_word(lead) ? 1 : 0;
    const size_t length = utf8_length(lead);
    return length != 0 && length <= text.size() ? length : 0;
}

}  // namespace

bool may_open(std::string_view target) {
    static constexpr std::array<std::string_view, 4> prefixes{"mailto:", "tel:", "http://", "https://"};
    for (const auto prefix : prefixes) {
        if (!target.starts_with(prefix)) continue;
        auto rest = target.substr(prefix.size());
        // A telephone number may be written in its international form, "+" first.
        if (prefix == "tel:" && rest.starts_with('+')) rest.remove_prefix(1);
        const size_t word = word_character_length(rest);
        if (word != 0 && rest.size() > word && rest[word] != '\n') return true;
    }
    return false;
}

std::expected<void, std::string> open_with_default_handler(std::string_view target) {
    if (!may_open(target))
        return std::unexpected("Not allowed to open " + std::string(target) +
                               ": only mailto:, tel:, http:// and https:// addresses can be opened");
    const std::string uri(target);
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) return {};
    std::string message = raw_error ? raw_error->message : "unknown error";
    g_clear_error(&raw_error);
    return std::unexpected("Failed to open " + uri + ": " + message);
}

}  // namespace korvane::shell
