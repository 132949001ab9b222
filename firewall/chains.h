#ifndef FIREWALL_PANEL_FIREWALL_CHAINS_H_
#define FIREWALL_PANEL_FIREWALL_CHAINS_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/outcome.h"

// The chain list: the three built-in chains of the filter table plus every user chain that
// `iptables -S` reports, distinct and sorted by character code. Nothing is cached: every call
// runs the tool again. Safe from any thread.

inline constexpr std::array<std::string_view, 3> BUILTIN_CHAINS = {"INPUT", "OUTPUT", "FORWARD"};

// Exact, case-sensitive membership in BUILTIN_CHAINS.
bool is_builtin_chain(std::string_view name);

// The chain list from the standard output of `iptables -S`: the built-in chains plus the
// second field of every line that begins with "-N ".
std::vector<std::string> parse_chain_list(std::string_view listing);

// Runs `iptables -S`. A non-zero exit gives the built-in chains only; a run failure (program
// missing, time-out, undecodable output) is passed on unchanged.
Outcome<std::vector<std::string>> get_chains();

// True when `name` is in `chains` (exact comparison).
bool chain_listed(const std::vector<std::string>& chains, std::string_view name);

#endif  // FIREWALL_PANEL_FIREWALL_CHAINS_H_
