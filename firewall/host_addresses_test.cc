/*
 * Checks merge_host_ips on fixed inputs, so no resolver or command runs.
 */
#include "firewall/host_addresses.h"

#include <gtest/gtest.h>

namespace {

using Addresses = std::vector<std::string>;

TEST(MergeHostIps, DistinctIpv4TextsSortedByCharacterCodeWithLoopbackAlways) {
  const struct {
    Addresses resolved;
    const char* hostname_output;
    Addresses expected;
  } cases[] = {
      {{}, "", {"127.0.0.1"}},
      {{"192.168.1.9"}, "192.168.1.10 \n", {"127.0.0.1", "192.168.1.10", "192.168.1.9"}},
      {{"127.0.0.1"}, "10.0.0.2", {"10.0.0.2", "127.0.0.1"}},
      {{"10.1.1.1", "10.1.1.1"}, " 10.1.1.1\t10.1.1.1 ", {"10.1.1.1", "127.0.0.1"}},
      {{"::1", "fe80::1%eth0", "172.16.0.5"}, "2001:db8::5 172.16.0.6 ", {"127.0.0.1", "172.16.0.5", "172.16.0.6"}},
      // hostname -I tokens are taken as printed, without further testing.
      {{}, "not-an-address", {"127.0.0.1", "not-an-address"}},
  };
  // Duplicates within and across both sources collapse, IPv6 texts drop out, and the loopback
  // address is added or kept once.
  for (const auto& c : cases) EXPECT_EQ(c.expected, merge_host_ips(c.resolved, c.hostname_output)) << c.hostname_output;
}

}  // namespace
