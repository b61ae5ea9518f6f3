/*
 * Fetches a JSON manifest, takes a version from it and decides whether that version should be
 * offered to this install. check_for_update drives the work: fetch_manifest turns a network,
 * status or parse problem into a logged warning and an empty result, is_offered_update compares
 * the two versions, and download_url digs the link out of the platforms tree. Versions are
 * compared through SemanticVersion, whose pre-release pieces are views into the caller's text, so
 * that text must outlive the comparison. Nothing is kept between calls.
 */
#include "maintenance/updater.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <compare>
#include <cstdlib>

#include <strings.h>

#include "support/http.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace {

const auto& updater_log() { return log::logger(log::Target::Updater); }

// Strips one "+" by hand because from_chars accepts none, then refuses anything but digits. "+7"
// reads as 7, while "", "++7", "1a" and "4294967296" (one past the 32-bit maximum) give nothing.
std::optional<std::uint32_t> version_piece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

std::string_view without_leading_v(std::string_view version) {
    while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    return version;
}

// A version split the semantic-version way: release numbers, then the pre-release identifiers after the first
// "-" (build metadata after a "+" that does not open a piece is dropped).
struct SemanticVersion {
    std::array<std::uint32_t, 3> release{};
    std::vector<std::string_view> pre_release;
};

// The loop starts at 1, so a "+" that opens the text stays, as does one right after a dot:
// "1.0.0+abc" becomes "1.0.0", while "1.+2.0" is kept whole for version_piece to read.
std::string_view without_build_metadata(std::string_view version) {
    for (std::size_t i = 1; i < version.size(); ++i) {
        if (version[i] == '+' && version[i - 1] != '.') return version.substr(0, i);
    }
    return version;
}

// Gives at least one piece and keeps empty ones: "beta..2" yields "beta", "" and "2", and an empty
// text yields one empty piece.
std::vector<std::string_view> dot_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return pieces;
        text.remove_prefix(dot + 1);
    }
}

SemanticVersion semantic_version(std::string_view text) {
    // Build metadata is cut before the dash is looked for, otherwise the "-" in "1.0.0+a-b" would
    // open a pre-release. "v1.2.3-beta.2+abc" ends as release {1, 2, 3} with the pieces "beta" and
    // "2".
    text = without_build_metadata(without_leading_v(text));
    const auto dash = text.find('-');
    SemanticVersion version;
    const auto parts = parse_version_parts(text.substr(0, dash));
    // Copies at most three numbers. With fewer, the zero-initialised rest stays, so "1.2" equals
    // "1.2.0".
    std::copy_n(parts.begin(), std::min(parts.size(), version.release.size()), version.release.begin());
    if (dash != std::string_view::npos) version.pre_release = dot_pieces(text.substr(dash + 1));
    return version;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric identifiers compare as numbers (of any length) and rank below alphanumeric ones, which compare as text.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a_numeric) {
        // Once leading zeros are gone, the longer digit string is the larger number and equal
        // lengths compare correctly as text, so no conversion can overflow: "010" against "9"
        // becomes two digits against one. A run of zeros shrinks to the empty string, the smallest
        // value.
        const auto significant = [](std::string_view digits) {
            return digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
        };
        a = significant(a);
        b = significant(b);
        if (a.size() != b.size()) return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

// A release ranks above its pre-releases; pre-releases compare identifier by identifier, fewer ranking lower.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto order = a.release <=> b.release; order != 0) return order;
    // The release numbers are equal here, so a pre-release on one side only decides: 1.0.0 ranks
    // above 1.0.0-beta.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return std::lexicographical_compare_three_way(a.pre_release.begin(), a.pre_release.end(), b.pre_release.begin(),
                                                  b.pre_release.end(), compare_identifiers);
}

bool is_https_address(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    // The length test comes first so that strncasecmp has its eight bytes to read in a view that
    // need not end in a null. It also refuses a bare scheme with nothing after it.
    return address.size() > scheme.size() && ::strncasecmp(address.data(), scheme.data(), scheme.size()) == 0;
}

// C0 controls, DEL and the C1 controls (the manifest's texts are valid UTF-8).
bool has_control_character(std::string_view text) {
    while (const auto decoded = decode_utf8(text)) {
        // Tests code points, not bytes: in UTF-8 the second byte of a C1 control also occurs
        // inside ordinary accented letters.
        if (decoded->code_point < 0x20 || (decoded->code_point >= 0x7F && decoded->code_point <= 0x9F)) return true;
        text.remove_prefix(decoded->length);
    }
    return false;
}

// platforms / platform key / "url", when each step is of the right kind.
std::optional<std::string> download_url(const std::optional<nlohmann::json>& platforms) {
    // A missing or mistyped step gives no link, which does not change the availability that
    // check_for_update has worked out.
    if (!platforms || !platforms->is_object()) return std::nullopt;
    const auto platform = platforms->find(update_platform_key);
    if (platform == platforms->end() || !platform->is_object()) return std::nullopt;
    const auto url = platform->find("url");
    if (url == platform->end() || !url->is_string()) return std::nullopt;
    auto address = url->get<std::string>();
    if (!is_https_address(address) || has_control_character(address)) return std::nullopt;
    return address;
}

std::optional<LatestRelease> fetch_manifest(const std::string& address, std::chrono::milliseconds timeout) {
    auto client = http::Client::create(timeout, "");
    if (!client) {
        updater_log()->warn("Erreur client HTTP updater : {}", client.error());
        return std::nullopt;
    }
    auto response = client->get(address);
    if (!response) {
        updater_log()->warn("Impossible de vérifier les mises à jour : {}", response.error());
        return std::nullopt;
    }
    // The status is judged before the body, so an error page is reported by its status and not as
    // a parse failure.
    if (response->status < 200 || response->status > 299) {
        updater_log()->warn("Réponse update non-200 : {}", http::status_text(response->status));
        return std::nullopt;
    }
    if (response->body_error) {
        updater_log()->warn("Erreur parsing latest.json : {}", *response->body_error);
        return std::nullopt;
    }
    auto release = json::read_answer<LatestRelease>(response->body);
    if (!release) {
        updater_log()->warn("Erreur parsing latest.json : {}", release.error());
        return std::nullopt;
    }
    return std::move(*release);
}

}  // namespace

json::StrictReader::Result read_value(json::StrictReader& reader, LatestRelease& release) {
    const std::array fields = {
        json::field("version", release.version),
        json::field("notes", release.notes),
        json::field("pub_date", release.pub_date),
        json::field("platforms", release.platforms),
    };
    return reader.record("LatestRelease", fields);
}

void to_json(nlohmann::ordered_json& out, const UpdateInfo& info) {
    out = nlohmann::ordered_json{{"available", info.available},
                                 {"version", info.version},
                                 {"notes", info.notes},
                                 {"download_url", info.download_url}};
}

std::string update_manifest_url() { return environment_text_or(update_url_variable, default_update_url); }

std::vector<std::uint32_t> parse_version_parts(std::string_view version) {
    std::vector<std::uint32_t> parts;
    for (;;) {
        const auto dot = version.find('.');
        // A piece that does not read is skipped and not counted as zero, so later ones move
        // forward: "1.x.3" gives {1, 3}.
        if (auto piece = version_piece(version.substr(0, dot))) parts.push_back(*piece);
        if (dot == std::string_view::npos) return parts;
        version.remove_prefix(dot + 1);
    }
}

bool is_newer_version(std::string_view current, std::string_view latest) {
    return compare_versions(semantic_version(current), semantic_version(latest)) < 0;
}

bool is_offered_update(std::string_view current, std::string_view latest) {
    // From 0.1.0, 0.2.0-beta.1 is newer but not offered. From 0.2.0-beta.1, both 0.2.0-beta.2 and
    // 0.2.0 are.
    if (!is_newer_version(current, latest)) return false;
    return !semantic_version(current).pre_release.empty() || semantic_version(latest).pre_release.empty();
}

UpdateInfo check_for_update(std::chrono::milliseconds timeout) {
    const std::string address = update_manifest_url();
    updater_log()->info("Vérification des mises à jour (version actuelle : {})", current_version);
    auto release = fetch_manifest(address, timeout);
    // A failed check carries no version at all, whereas an up-to-date answer below still carries
    // the manifest's version and notes with available false.
    if (!release) return UpdateInfo{};
    const bool available = is_offered_update(current_version, release->version);
    if (available) {
        updater_log()->info("Mise à jour disponible : {} → {}", current_version, release->version);
    } else {
        updater_log()->info("Application à jour ({})", current_version);
    }
    return UpdateInfo{available, release->version, release->notes, download_url(release->platforms)};
}

}  // namespace korvane
