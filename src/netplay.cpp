/*
 * Starts RetroArch as the host or the client of a netplay game and works out which address the
 * host can hand to the other player. A launch is resolved from the game's database row to its ROM,
 * core and RetroArch install, then turned into an argument list and spawned without being tracked
 * afterwards. The address comes from the machine's interfaces, or from ipconfig text through a
 * separate parser with the same two-step preference. Failures travel up as display texts, and
 * nothing is started until the checks have passed.
 */
#include "netplay.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "consoles.h"
#include "platform/process.h"
#include "retroarch.h"
#include "settings.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The logger is looked up at the first call and kept for the later ones.
const auto& netplay_log() {
    static const auto logger = log::target("korvane_lib::netplay");
    return logger;
}

// Either label marks a line whose value may be an IPv4 address; an IPv6 line holds neither and is
// passed over.
bool names_address(std::string_view line) {
    return line.find("IPv4") != std::string_view::npos || line.find("IP Address") != std::string_view::npos;
}

// Accepted inside a Hamachi section.
bool hamachi_section_address(std::string_view address) {
    // The wider test: "5." counts only where the adapter is already known to be Hamachi's, because
    // elsewhere it can be an ordinary address.
    return address.starts_with("25.") || address.starts_with("5.");
}

// Accepted anywhere.
bool hamachi_range_address(std::string_view address) { return address.size() >= 3 && address.starts_with("25."); }

std::string value_after_last_colon(std::string_view line) {
    const auto colon = line.rfind(':');
    return trim_unicode(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

// Blank lines are kept as empty strings, and a trailing newline yields one more: "a\n" gives "a"
// and "". Empty output gives a single empty line.
std::vector<std::string> trimmed_lines(std::string_view output) {
    const std::string text = to_utf8_lossy(output);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.push_back(trim_unicode(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// A line naming Hamachi or LogMeIn opens the section, and a non-empty line without a colon closes
// it; blank lines leave it as it is. An address with another prefix does not end the search.
std::optional<std::string> address_in_hamachi_section(const std::vector<std::string>& lines) {
    bool in_section = false;
    for (const auto& line : lines) {
        if (line.find("Hamachi") != std::string::npos || line.find("LogMeIn") != std::string::npos) {
            in_section = true;
        } else if (!line.empty() && line.find(':') == std::string::npos) {
            in_section = false;
        } else if (in_section && names_address(line)) {
            auto address = value_after_last_colon(line);
            if (hamachi_section_address(address)) return address;
        }
    }
    return std::nullopt;
}

struct GameFile {
    std::string file_path;
    std::string console_id;
};

// The lock lasts only for this read, so the file checks that follow in resolve_netplay_launch run
// without it. Whatever keeps the query from giving a row, the caller gets the same "Jeu
// introuvable".
std::expected<GameFile, std::string> read_game_file(Database& db, std::int64_t game_id) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto row = sqlite::query_row<GameFile>(
        **conn, "SELECT g.file_path, g.console_id FROM games g WHERE g.id = ?1",
        [](const sqlite::Statement& statement) {
            sqlite::RowReader take;
            return take.finish(GameFile{take(statement.text(0)), take(statement.text(1))});
        },
        game_id);
    if (!row) return std::unexpected(std::string("Jeu introuvable"));
    return row;
}

// None for an unknown console, for one not marked for netplay, and for one that has no core.
std::optional<std::string> netplay_core(std::string_view console_id) {
    const Console* console = find_console(console_id);
    if (!console || !console->netplay) return std::nullopt;
    return core_for_console(console_id);
}

void append_config(std::vector<std::string>& args, const NetplayLaunch& launch) {
    // The option is left out when the file does not exist, so RetroArch is not pointed at a
    // missing configuration.
    if (!platform::entry_exists(launch.config_file)) return;
    args.emplace_back("--appendconfig");
    args.push_back(launch.config_file.string());
}

// Starts RetroArch and lets it run on its own; a background waiter reaps it when it ends.
std::expected<void, std::string> start_untracked(const NetplayLaunch& launch, const std::vector<std::string>& args,
                                                 const LaunchEnvironment& environment) {
    auto child = platform::ChildProcess::spawn(launch.program, args, environment.clock);
    if (!child) return std::unexpected(child.error());
    // The thread takes ownership of the child: destroying it here would make one non-blocking
    // attempt to reap it and leave RetroArch without a waiter once it ends. The hour is only the
    // length of one wait, and a session that runs longer goes round the loop again.
    std::thread([process = std::move(*child)]() mutable {
        while (!process.wait_for_exit(std::chrono::hours(1))) {
        }
    }).detach();
    return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const NetplayResult& result) {
    out = nlohmann::ordered_json{{"success", result.success}, {"message", result.message}};
}

// The Hamachi section is searched first with the wider prefixes; only then does any address line
// count, and there it must start with "25.". With no match the text no_hamachi_text is returned in
// place of an address.
std::string hamachi_address_from_ipconfig(std::string_view output) {
    const auto lines = trimmed_lines(output);
    if (auto address = address_in_hamachi_section(lines)) return *address;
    for (const auto& line : lines) {
        if (!names_address(line)) continue;
        auto address = value_after_last_colon(line);
        if (hamachi_range_address(address)) return address;
    }
    return no_hamachi_text;
}

// An interface whose name starts with "ham" wins even when another one listed earlier has a "25."
// address; the second pass takes the first such address under any name.
std::string hamachi_address_from_interfaces(std::span<const platform::InterfaceAddress> addresses) {
    for (const auto& entry : addresses) {
        if (entry.name.starts_with("ham") && hamachi_section_address(entry.address)) return entry.address;
    }
    for (const auto& entry : addresses) {
        if (hamachi_range_address(entry.address)) return entry.address;
    }
    return no_hamachi_text;
}

std::expected<void, std::string> check_netplay_host(std::string_view host_ip, std::int32_t host_port) {
    const bool name_characters = std::all_of(host_ip.begin(), host_ip.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
    });
    if (host_ip.empty() || host_ip.size() > 253 || !name_characters || host_ip.starts_with('-')) {
        return std::unexpected(fmt::format("Adresse de l'hôte invalide : \"{}\"", host_ip));
    }
    if (host_port < 1 || host_port > 65535) {
        return std::unexpected(fmt::format("Port de l'hôte invalide : {} (1-65535 uniquement)", host_port));
    }
    return {};
}

std::string netplay_detect_ip_body() { return hamachi_address_from_interfaces(platform::ipv4_interface_addresses()); }

std::expected<platform::RetroArchInstall, std::string> find_retroarch_dir(Database& db,
                                                                         const platform::HostLocations& host) {
    std::optional<std::string> setting;
    {
        // The block ends the lock before the search for the install, which needs only the
        // setting's value.
        auto conn = db.lock(lock_db_prefix);
        if (!conn) return std::unexpected(conn.error());
        setting = read_setting(**conn, "retroarch_path");
    }
    auto install = platform::resolve_retroarch(host, {std::move(setting), platform::netplay_candidates});
    if (install) return *install;
    switch (install.error().kind) {
        case platform::ResolveFailure::NoExecutable: return std::unexpected("Erreur exe : " + install.error().detail);
        case platform::ResolveFailure::NoParentFolder: return std::unexpected(std::string("Dossier parent introuvable"));
        // NotFound leaves the switch for the general text below; the other two kinds have their
        // own messages.
        case platform::ResolveFailure::NotFound: break;
    }
    return std::unexpected(std::string("RetroArch introuvable"));
}

// The checks run from the game outwards (row, ROM, console, install, program, core), and the first
// that fails decides the message. The ROM path is moved out only in the last line, after its last
// use.
std::expected<NetplayLaunch, std::string> resolve_netplay_launch(Database& db, const platform::HostLocations& host,
                                                                 std::int64_t game_id) {
    auto game = read_game_file(db, game_id);
    if (!game) return std::unexpected(game.error());
    if (!platform::entry_exists(game->file_path)) return std::unexpected(std::string("Le fichier ROM est introuvable"));
    const auto core = netplay_core(game->console_id);
    if (!core) return std::unexpected(fmt::format("Console '{}' non supportee pour le netplay", game->console_id));
    auto install = find_retroarch_dir(db, host);
    if (!install) return std::unexpected(install.error());
    if (!platform::entry_exists(install->program)) return std::unexpected(std::string("RetroArch introuvable"));
    const auto core_path = install->cores_dir / *core;
    if (!platform::entry_exists(core_path)) return std::unexpected(fmt::format("Core {} introuvable", *core));
    return NetplayLaunch{install->program, core_path, std::move(game->file_path), install->config_file};
}

std::vector<std::string> netplay_host_arguments(const NetplayLaunch& launch) {
    // Each element reaches RetroArch as one argument without a shell, so paths with blanks need no
    // quoting.
    std::vector<std::string> args = {"-L",     launch.core.string(),        launch.rom, "--host",
                                     "--port", std::to_string(netplay_port), "--nick",   "Host"};
    append_config(args, launch);
    return args;
}

std::vector<std::string> netplay_join_arguments(const NetplayLaunch& launch, const std::string& host_ip,
                                                std::int32_t host_port) {
    std::vector<std::string> args = {"-L",     launch.core.string(),      launch.rom, "--connect", host_ip,
                                     "--port", std::to_string(host_port), "--nick",   "Client"};
    append_config(args, launch);
    return args;
}

std::expected<NetplayResult, std::string> netplay_host(Database& db, const LaunchEnvironment& environment,
                                                       std::int64_t game_id) {
    auto launch = resolve_netplay_launch(db, environment.host(), game_id);
    if (!launch) return std::unexpected(launch.error());
    // Finding no address does not stop the launch; no_hamachi_text then stands before the port in
    // the message.
    const std::string address = netplay_detect_ip_body();
    netplay_log()->info("Netplay Host : {} -L {} \"{}\" --host --port {}", path_to_text_lossy(launch->program),
                        path_to_text_lossy(launch->core), launch->rom, netplay_port);
    if (auto started = start_untracked(*launch, netplay_host_arguments(*launch), environment); !started) {
        return std::unexpected("Erreur lancement RetroArch host : " + started.error());
    }
    return NetplayResult{true, fmt::format("{}:{}", address, netplay_port)};
}

std::expected<NetplayResult, std::string> netplay_join(Database& db, const LaunchEnvironment& environment,
                                                       const std::string& host_ip, std::int32_t host_port,
                                                       std::int64_t game_id) {
    // Checked before the database or the disk is touched, since the values come from the caller
    // and go straight into the arguments.
    if (auto valid = check_netplay_host(host_ip, host_port); !valid) return std::unexpected(valid.error());
    auto launch = resolve_netplay_launch(db, environment.host(), game_id);
    if (!launch) return std::unexpected(launch.error());
    const std::string target = fmt::format("{}:{}", host_ip, host_port);
    netplay_log()->info("Netplay Client : {} -L {} \"{}\" --connect {}", path_to_text_lossy(launch->program),
                        path_to_text_lossy(launch->core), launch->rom, target);
    if (auto started = start_untracked(*launch, netplay_join_arguments(*launch, host_ip, host_port), environment); !started) {
        return std::unexpected("Erreur lancement RetroArch client : " + started.error());
    }
    // Returned as soon as the process has been started; the connection itself is left to
    // RetroArch.
    return NetplayResult{true, "Connecte a " + target};
}

}  // namespace korvane
