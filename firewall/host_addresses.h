#ifndef FIREWALL_PANEL_FIREWALL_HOST_ADDRESSES_H_
#define FIREWALL_PANEL_FIREWALL_HOST_ADDRESSES_H_

#include <string>
#include <string_view>
#include <vector>

// The host address list: this host's own IPv4 addresses as texts, distinct, sorted by
// character code (so "192.168.1.10" comes before "192.168.1.9"), always with "127.0.0.1".

// The list from the addresses the resolver gave for the host name and the standard output of
// `hostname -I`. Any text holding ':' (an IPv6 address) is left out; the rest is taken as is.
std::vector<std::string> merge_host_ips(const std::vector<std::string>& resolved, std::string_view hostname_output);

// Resolves the host's own name (every address family) and runs `hostname -I`. Never fails:
// a name that does not resolve, a missing `hostname`, a time-out or a non-zero exit each add
// nothing. Safe from any thread.
std::vector<std::string> get_host_ips();

#endif  // FIREWALL_PANEL_FIREWALL_HOST_ADDRESSES_H_
