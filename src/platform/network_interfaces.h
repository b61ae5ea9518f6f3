#pragma once
// The machine's IPv4 interface addresses (getifaddrs).
#include <string>
#include <vector>

namespace korvane::platform {

struct InterfaceAddress {
    std::string name;     // e.g. "ham0"
    std::string address;  // dotted decimal
};

// Every IPv4 address of every interface, in the system's order; empty when they cannot be listed.
std::vector<InterfaceAddress> ipv4_interface_addresses();

}  // namespace korvane::platform
