/*
 * A chain list is built by seeding a sorted set with the three built-in chains and adding the
 * second field of each `-N ` line from `iptables -S`. get_chains runs the tool on every call and
 * caches nothing. Both membership tests are linear scans.
 */
#include "firewall/chains.h"

#include <algorithm>
#include <set>

#include "app/text.h"
#include "firewall/command_runner.h"

bool is_builtin_chain(std::string_view name) {
  return std::find(BUILTIN_CHAINS.begin(), BUILTIN_CHAINS.end(), name) != BUILTIN_CHAINS.end();
}

std::vector<std::string> parse_chain_list(std::string_view listing) {
  std::set<std::string> chains(BUILTIN_CHAINS.begin(), BUILTIN_CHAINS.end());
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view line = listing.substr(start, end - start);
    // Only lines that begin exactly with "-N " count, so "-N web" adds "web" while " -N x" or
    // "-N\tx" add nothing.
    if (line.starts_with("-N ")) {
      const std::vector<std::string_view> fields = split_at_white_space(line);
      if (fields.size() >= 2) chains.emplace(fields[1]);
    }
    // Past the last line this moves beyond the size, which ends the loop even when there is no
    // final line feed.
    start = end + 1;
  }
  return {chains.begin(), chains.end()};  // std::set<std::string> orders by character code
}

Outcome<std::vector<std::string>> get_chains() {
  auto result = run_cmd({"iptables", "-S"});
  if (!result.ok()) return result.failure();
  // A refusal by the tool is not an error here: the parser gets empty text and returns the
  // built-in chains only.
  if (result.value().exit_status != 0) return parse_chain_list("");
  return parse_chain_list(result.value().standard_output);
}

bool chain_listed(const std::vector<std::string>& chains, std::string_view name) {
  return std::find(chains.begin(), chains.end(), name) != chains.end();
}
