#pragma once
// Netplay over Hamachi: this machine's Hamachi address, and RetroArch started as a netplay host or client.
// A start answers once RetroArch's own log says it hosts or is connected, or why it could not (the process is
// then ended); a started process is not tracked after that: no play session, no launch status.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/database.h"
#include "launching/launch_state.h"
#include "platform/network_interfaces.h"
#include "retroarch/retroarch_install.h"

namespace korvane {

inline constexpr std::int32_t netplay_port = 55435;
inline constexpr const char* no_hamachi_text = "Hamachi non detecte";

struct NetplayResult {
    bool success = true;
    std::string message;
};
void to_json(nlohmann::ordered_json& out, const NetplayResult& result);

// The Hamachi address in "ipconfig" output, or no_hamachi_text.
std::string hamachi_address_from_ipconfig(std::string_view output);
// The same rules over interface addresses: a Hamachi interface is one whose name starts with "ham".
std::string hamachi_address_from_interfaces(std::span<const platform::InterfaceAddress> addresses);
// This machine's Hamachi address, or no_hamachi_text; never fails.
std::string netplay_detect_ip_body();

struct NetplayLaunch {
    std::filesystem::path program;
    std::filesystem::path core;
    std::filesystem::path content;      // what a launch starts on (retroarch_content_path)
    std::filesystem::path config_file;  // passed only when it exists
};

std::expected<NetplayLaunch, std::string> resolve_netplay_launch(Database& db, const HostLocations& host,
                                                                 std::int64_t game_id);
// The command lines, RetroArch's verbose log going to log_file.
std::expected<std::vector<std::string>, std::string> netplay_host_arguments(const NetplayLaunch& launch,
                                                                            const std::filesystem::path& log_file);
std::expected<std::vector<std::string>, std::string> netplay_join_arguments(const NetplayLaunch& launch,
                                                                            const std::string& host_ip,
                                                                            std::int32_t host_port,
                                                                            const std::filesystem::path& log_file);

// One netplay start, as the texts of its outcome name it.
struct NetplayStart {
    bool hosting = true;
    std::string host_ip;  // the client's host
    std::int32_t port = netplay_port;
};
// What RetroArch's log says so far of a netplay start: nothing yet (none), hosting or connected (success), or the
// reason it failed, in French. The first message tagged "[Netplay]" at INFO or ERROR level decides: RetroArch
// writes its failures in English whatever its language, and its tags are never translated. ended: the process
// is gone, nothing more will come.
std::optional<std::expected<void, std::string>> netplay_log_verdict(std::string_view log, const NetplayStart& start,
                                                                    bool ended);
// The host a client may connect to: an IPv4 address or a host name (letters, digits, '.', '-'; not starting with
// '-'), and a port from 1 to 65535.
std::expected<void, std::string> check_netplay_host(std::string_view host_ip, std::int32_t host_port);

std::expected<NetplayResult, std::string> netplay_host(Database& db, const LaunchEnvironment& environment,
                                                       std::int64_t game_id);
std::expected<NetplayResult, std::string> netplay_join(Database& db, const LaunchEnvironment& environment,
                                                       const std::string& host_ip, std::int32_t host_port,
                                                       std::int64_t game_id);

}  // namespace korvane
