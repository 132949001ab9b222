/*
 * Table-driven checks of the chain-list parser and of built-in membership. Each row pairs a
 * listing with the exact list expected, covering empty input, character-code order, malformed `-N`
 * lines, extra fields, a missing final line feed and duplicates.
 */
#include "firewall/chains.h"

#include <gtest/gtest.h>

namespace {

using Chains = std::vector<std::string>;

TEST(ParseChainList, TakesTheSecondFieldOfEveryLineThatBeginsWithTheNewChainOption) {
  const struct {
    const char* listing;
    Chains chains;
  } cases[] = {
      {"", {"FORWARD", "INPUT", "OUTPUT"}},
      {"-P INPUT ACCEPT\n-P FORWARD DROP\n-P OUTPUT ACCEPT\n-N web\n-N SSH_RULES\n-N input\n"
       "-A INPUT -j SSH_RULES\n-A web -p tcp -m tcp --dport 80 -j ACCEPT\n",
       {"FORWARD", "INPUT", "OUTPUT", "SSH_RULES", "input", "web"}},
      // Character-code order: '-' < digits < upper case < '_' < lower case.
      {"-N b\n-N _x\n-N Z\n-N 9\n-N a-b\n-N A_B\n", {"9", "A_B", "FORWARD", "INPUT", "OUTPUT", "Z", "_x", "a-b", "b"}},
      {"-N\n-N \n -N indented\n-N\tTAB\n-Nglued\n-A INPUT -N x\n", {"FORWARD", "INPUT", "OUTPUT"}},
      {"-N   spaced   extra fields\n-N last", {"FORWARD", "INPUT", "OUTPUT", "last", "spaced"}},
      {"-N web\n-N web\n-N INPUT\n", {"FORWARD", "INPUT", "OUTPUT", "web"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.chains, parse_chain_list(c.listing)) << c.listing;
}

TEST(BuiltinChains, MembershipIsExactAndCaseSensitive) {
  for (const char* name : {"INPUT", "OUTPUT", "FORWARD"}) EXPECT_TRUE(is_builtin_chain(name)) << name;
  for (const char* name : {"input", "Input", "INPUT ", "", "PREROUTING"}) EXPECT_FALSE(is_builtin_chain(name)) << name;
}

}  // namespace
