/*
 * Builds the host address list from two sources: the resolver's answers for the host's own name
 * and the words `hostname -I` prints. merge_host_ips joins both into a sorted set that always
 * holds the loopback address.
 */
#include "firewall/host_addresses.h"

#include <limits.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "app/text.h"
#include "firewall/command_runner.h"

namespace {

// The address texts the system resolver holds for the host's own name; empty on any failure.
std::vector<std::string> resolve_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps a zero terminator even if gethostname truncates
  // the name.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
  // Owns the result list, so every return after this line frees it.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    // NI_NUMERICHOST gives the address as numeric text without a reverse lookup. An entry that
    // fails to convert is skipped.
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      addresses.emplace_back(text);
  }
  return addresses;
}

// Any colon counts as IPv6, scoped texts with a zone suffix included.
bool is_ipv6_text(std::string_view text) { return text.find(':') != std::string_view::npos; }

}  // namespace

std::vector<std::string> merge_host_ips(const std::vector<std::string>& resolved, std::string_view hostname_output) {
  std::set<std::string> addresses = {"127.0.0.1"};
  for (const std::string& address : resolved)
    if (!is_ipv6_text(address)) addresses.insert(address);
  for (std::string_view token : split_at_white_space(hostname_output))
    if (!is_ipv6_text(token)) addresses.emplace(token);
  return {addresses.begin(), addresses.end()};
}

std::vector<std::string> get_host_ips() {
  const std::vector<std::string> resolved = resolve_host_name();
  const auto listed = run_cmd({"hostname", "-I"});
  // A non-zero exit is treated like a run failure, and its output is not used.
  const bool usable = listed.ok() && listed.value().exit_status == 0;
  return merge_host_ips(resolved, usable ? listed.value().standard_output : std::string());
}
